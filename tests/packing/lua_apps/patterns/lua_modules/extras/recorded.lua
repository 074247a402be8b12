return { hello = function() return "recorded" end }
