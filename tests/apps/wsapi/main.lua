-- Runs a WSAPI application in process through WSAPI's mock handler, as its own unit
-- tests do: lua5.4 main.lua PATH [NAME]. WSAPI's normalize_app requires the module it
-- is given by name.
local common = require "wsapi.common"
local mock = require "wsapi.mock"
local app = mock.make_handler(common.normalize_app("hello.app"))
local response = app:get(arg[1] or "/", arg[2] and {name = arg[2]} or nil)
print(response.code)
local names = {}
for name in pairs(response.headers) do names[#names + 1] = name end
table.sort(names)
for _, name in ipairs(names) do print(name .. ": " .. response.headers[name]) end
io.write(response.body)
