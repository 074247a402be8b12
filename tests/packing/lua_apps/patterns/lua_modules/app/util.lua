local M = {}

-- A module when it is there, as a URI library loads the class of each scheme.
function M.attempt_require(name)
  local ok, m = pcall(require, name)
  if ok then return m end
end

return M
