local helper = require "rockmod.helper"
local native = require "alpha.util"
return { hello = function() return helper.greeting() .. " and " .. native end }
