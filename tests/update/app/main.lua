-- The application of the update tests. Each version of it (make_fixtures.sh) has its own
-- version.lua, late.lua and data.txt; late.lua is loaded only after an update, so that
-- an instance that goes on running after its file was replaced shows where it reads from.
--   version                  prints the version
--   update NEW               qir.update(NEW), then what this instance reads
--   update-when NEW PIPE     the same once the test lets go of PIPE
--   update-after NEW PIPE [DONE]  tells the test through PIPE, then updates at once; once
--                            qir.update has returned, waits at DONE until the test lets go
--   hold PIPE                prints what it reads once the test lets go of PIPE
-- An update prints "updated" or "refused: MESSAGE" and exits with 0 or 3.
local version = require("version")
local command, a, b, c = ...

-- The test holds the pipe's other end: a read ends when it closes that end.
local function wait_for(pipe)
  local gate = assert(io.open(pipe, "rb"))
  gate:read("a")
  gate:close()
end

local function tell(pipe)
  assert(io.open(pipe, "rb")):close()
end

local function own_files()
  return version .. " " .. require("late") .. " " .. qir.read("data.txt")
end

local function update(path, done)
  local ok, message = qir.update(path)
  if done then wait_for(done) end
  print(ok and "updated" or "refused: " .. tostring(message))
  print(own_files())
  os.exit(ok and 0 or 3)
end

if command == "version" then
  print(version)
elseif command == "update" then
  update(a)
elseif command == "update-when" then
  wait_for(b)
  update(a)
elseif command == "update-after" then
  tell(b)
  update(a, c)
elseif command == "hold" then
  wait_for(a)
  print(own_files())
else
  error("unknown command " .. tostring(command))
end
