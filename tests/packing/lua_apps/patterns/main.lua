#!/usr/bin/env lua5.4
-- Modules loaded the ways real applications load them; run as lua5.4 main.lua [NAME].
-- An optional module with a fallback that is never needed.
local ok, json = pcall(require, "app.json")
if not ok then json = require "json" end
print("optional: " .. json.name .. ", lanes " .. tostring((pcall(require, "lanes"))))

-- A package through a computed name with a literal prefix.
local function stage_names() return {"parse", "check"} end
for _, stage in ipairs(stage_names()) do print("stage: " .. require("app.stages." .. stage).name) end

-- A format pattern, a local constant and a loop over a table of literal names.
print("fs: " .. require(("app.fs.%s"):format("posix")).name)
local DRIVERS = "app.drivers."
print("driver: " .. require(DRIVERS .. string.lower("SQL")).name)
for _, codec in ipairs{"app.codec.fast", "app.codec.none"} do
  local found, m = pcall(require, codec)
  print("codec: " .. codec .. " " .. (found and m.name or "not found"))
end

-- Names kept as data: a table of sub-commands.
local commands = { hello = "app.cmd.hello", bye = "app.cmd.bye" }
for _, name in ipairs{"hello", "bye"} do print("command: " .. require(commands[name]).run()) end

-- Numbers whose bytes the compiled chunks must keep.
for _, x in ipairs(require "app.numbers") do io.write(("%016x "):format(string.unpack("<i8", string.pack("<d", x)))) end
print()

-- A module that no reading can name: its name is given when the program runs.
local plugin = ...
if plugin then print("plugin: " .. require(plugin).hello()) end

-- Each of the following on a line of its own, also when it fails.
local function show(label, f)
  local ok, value = pcall(f)
  print(label .. ": " .. (ok and "" or "error: ") .. tostring(value))
end

-- A require reached through a helper of the program's own, and through a field of a module.
local function try(name) local ok, m = pcall(require, name); if ok then return m end end
show("impl", function() return (try("app.impl." .. string.lower("FAST")) or require("app.impl.default")).name end)
local util = require("app.util")
show("scheme", function() return util.attempt_require("app.scheme." .. string.lower("HTTP")).name end)

-- A file the program runs from disk, which requires a module.
show("greet", function() return assert(loadfile("cmd/greet.lua"))() end)

-- The program's own search path at run time, and nothing from the current folder.
package.path = "./src/?.lua;" .. package.path
show("calc", function() return require("calc").add(2, 3) .. " from " .. package.searchpath("calc", package.path) end)
show("planted", function() return (pcall(require, "planted")) end)

-- Chunk names that look like paths: a module finds its own frames by its file's name.
show("own frames", function() return require("frames").own_frames() end)

-- An optional module that this machine lacks and qirpack ships: the branch taken here.
show("cjson", function() return (pcall(require, "cjson")) end)

-- Errors name the file and, unless stripped, the line.
local _, trace = xpcall(require("app.fail").now, debug.traceback)
print((trace:gsub("\n[^\n]*%[C%][^\n]*", "")))
