-- The native-module test application: each command requires modules and prints what
-- they return with the loader data that require passes on (the archive entry).
local command = ...

local function show(name)
  local value, entry = require(name)
  print(name, value, entry)
end

local commands = {
  twins = function() show("alpha.util"); show("beta.util") end,
  multi = function() show("multi.a"); show("multi.b") end,
  hyphen = function() show("hyph-v2") end,
  dep = function() show("needsdep") end,
  noopen = function() show("noopen") end,
  bad = function() show("bad") end,
  absent = function() show("no.such") end,
  notmodule = function() show("lib.qirdep") end,
  -- The host's files beside the modules: what qir.temp holds.
  temp = function() print(qir.temp) end,
}
assert(commands[command], "unknown command")()
