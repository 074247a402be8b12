-- A program whose modules live in a LuaRocks-style tree beside it.
local rockmod = require "rockmod"
print(rockmod.hello())
print("extra: " .. require(("ex" .. "tra")).value)  -- packed through --module
print("beta: " .. tostring((pcall(require, "beta.util"))))
print("left out: " .. tostring((pcall(function() return require "gamma" end))))
