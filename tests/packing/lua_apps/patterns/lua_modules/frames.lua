-- Counts the frames of its own file in a traceback, found by a separator in front of
-- the file's name, as a unit-test library strips its own frames.
local M = {}

function M.own_frames()
  local n = 0
  for line in debug.traceback("", 1):gmatch("[^\n]+") do
    if line:find("[/\\]frames%.lua:") then n = n + 1 end
  end
  return n
end

return M
