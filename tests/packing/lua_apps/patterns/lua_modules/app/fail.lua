local M = {}

function M.now()
  error("failed here")
end

return M
