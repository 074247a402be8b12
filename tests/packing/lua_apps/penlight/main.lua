#!/usr/bin/env lua5.4
-- A program that uses Penlight as Debian installs it, and a module of its own; run from
-- a shell as ./main.lua or as lua5.4 main.lua.
local List = require "pl.List"
local pretty = require("pl.pretty")
local stringx = require 'pl.stringx'
local tablex = require [[pl.tablex]]
local OrderedMap = require "pl.OrderedMap"
local class = require "pl.class"
local report = require "report"

local Animal = class()
function Animal:_init(name, legs) self.name, self.legs = name, legs end
function Animal:__tostring() return self.name .. " (" .. self.legs .. " legs)" end

local zoo = List{Animal("cat", 4), Animal("bird", 2), Animal("snake", 0)}
zoo:sort(function(a, b) return a.legs < b.legs end)
print("zoo: " .. tostring(zoo:map(tostring)))
print("words: " .. pretty.write(stringx.split("to be or not to be"), ""))
print("counts: " .. pretty.write(tablex.count_map(stringx.split("a b a c b a")), ""))
local m = OrderedMap()
m:set("one", 1) m:set("two", 2) m:set("three", 3)
print("ordered: " .. tostring(m))

-- Arguments as the stand-alone interpreter gives them: arg[1..n] and the varargs.
print("args: " .. #arg .. " " .. pretty.write(List{...}, ""), select("#", ...))
print("arg[1]: " .. tostring(arg[1]))

-- Errors name the chunk and the line of the file (the first line is a "#!" line).
print(select(2, pcall(function() error("raised here") end)))
print("line: " .. debug.getinfo(1, "l").currentline)
print(report.describe())

-- An optional module behind pcall: not found, and that is fine.
print("optional: " .. tostring((pcall(function() return require "no.such.module" end))))
