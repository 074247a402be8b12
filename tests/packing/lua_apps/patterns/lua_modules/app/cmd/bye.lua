return { run = function() return "bye" end }
