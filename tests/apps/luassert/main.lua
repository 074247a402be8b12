-- A project's spec runner on luassert: the project's modules come from ./src, each spec
-- file named on the command line runs from disk with the shared helpers.
-- lua5.4 main.lua SPEC...
package.path = "./src/?.lua;./src/?/init.lua;" .. package.path
local helpers = assert(loadfile("helpers/setup.lua"))()
local failed = 0
for _, file in ipairs(arg) do
  local ok, err = pcall(assert(loadfile(file)), helpers)
  print((ok and "ok   " or "FAIL ") .. file .. (ok and "" or ": " .. tostring(err)))
  if not ok then failed = failed + 1 end
end
print(#arg - failed .. " passed, " .. failed .. " failed")
os.exit(failed == 0 and 0 or 1)
