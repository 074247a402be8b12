-- Run from disk by main.lua with loadfile, not packed.
return require("app.greeting").text
