-- A WSAPI application: greets the name in the query string.
local request = require "wsapi.request"
local response = require "wsapi.response"
return function(env)
  local req = request.new(env)
  local res = response.new()
  res:content_type("text/plain")
  res:write("hello " .. (req.GET.name or "world") .. " at " .. env.PATH_INFO .. "\n")
  return res:finish()
end
