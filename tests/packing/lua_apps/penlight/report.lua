#!/usr/bin/env lua5.4
-- A module that starts with a byte-order mark and a "#!" line.
local M = {}
function M.describe()
  return "report at line " .. debug.getinfo(1, "l").currentline .. ", chunk " ..
         debug.getinfo(1, "S").short_src:match("[^/\\]*$")
end
return M
