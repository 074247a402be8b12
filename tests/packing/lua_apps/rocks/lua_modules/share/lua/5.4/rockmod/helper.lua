return { greeting = function() return "rockmod.helper" end }
