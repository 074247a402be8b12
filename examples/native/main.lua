-- native: an application that needs two native modules, packed with their DLLs.
-- It evaluates the arithmetic in data/sums.txt with a grammar of lpeg (the parsing
-- library, through its pure-Lua companion re.lua) and, given a folder, lists it with
-- lfs (the file-system module): names in order, "/" after folders, sizes of files.
--
--   native.exe [FOLDER]
local lfs = require "lfs"
local lpeg = require "lpeg"
local re = require "re"

print(("%s, lpeg %s"):format(lfs._VERSION, lpeg.version()))

-- Sums and products of integers with parentheses, folded as they are matched.
local function fold(first, ...)
  local value = first
  for i = 1, select("#", ...), 2 do
    local op, operand = select(i, ...)
    if op == "+" then value = value + operand
    elseif op == "-" then value = value - operand
    elseif op == "*" then value = value * operand
    else value = value // operand end
  end
  return value
end
local grammar = re.compile([[
  line    <- s sum s !.
  sum     <- (product (s {[+-]} s product)*) -> fold
  product <- (factor (s {[*/]} s factor)*) -> fold
  factor  <- number / '(' s sum s ')'
  number  <- [0-9]+ -> tonumber
  s       <- ' '*
]], { fold = fold, tonumber = tonumber })

for line in assert(qir.read("data/sums.txt")):gmatch("[^\n]+") do
  local result = grammar:match(line)
  print(("  %s = %s"):format(line, result or "(not a sum)"))
end

local folder = ...
if folder then
  local names = {}
  for name in lfs.dir(folder) do
    if name ~= "." and name ~= ".." then names[#names + 1] = name end
  end
  table.sort(names)
  print(("%s holds %d entries:"):format(folder, #names))
  for _, name in ipairs(names) do
    local attributes = assert(lfs.attributes(folder .. "/" .. name))
    if attributes.mode == "directory" then
      print(("  %s/"):format(name))
    else
      print(("  %s  %d bytes"):format(name, attributes.size))
    end
  end
end
