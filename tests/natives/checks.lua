-- The checks of the project's own module test scripts, packed beside each as checks.lua:
-- check(WHAT, OK) stops the script with "FAIL WHAT" on stderr and status 1; passed(NAME)
-- prints the count and the line the test runner looks for.
local count = 0
local checks = {}

function checks.check(what, ok)
  if not ok then
    io.stderr:write("FAIL ", what, "\n")
    os.exit(1)
  end
  count = count + 1
end

function checks.passed(name)
  print(("%s: %d checks"):format(name, count))
  print(name .. ": all checks passed")
end

return checks
