-- Greeting lines of the hello example.
local greet = {}

function greet.line(count)
  local noun = count == 1 and "argument" or "arguments"
  return ("Hello from %s, with %d %s:"):format(_VERSION, count, noun)
end

function greet.argument(index, value)
  return ("  %d: [%s]"):format(index, value)
end

return greet
