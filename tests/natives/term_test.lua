-- lua-term packed for Windows: its C module (term.core's isatty over the runtime's
-- streams) and its Lua modules (the escape sequences it writes). The test runs with its
-- standard streams on files or pipes, where no stream is a terminal.
local term = require "term"
local core = require "term.core"
local checks = require "checks"
local check = checks.check

check("term.core gives isatty", type(core.isatty) == "function" and term.isatty == core.isatty)
check("standard output is no terminal", term.isatty(io.stdout) == false)
local file = assert(io.open("term-out.txt", "w+b"))
check("a file is no terminal", term.isatty(file) == false)
check("isatty of no file is an error", not pcall(term.isatty, 42))

check("a colour is its escape sequence", tostring(term.colors.red) == "\27[31m")
check("a colour called wraps a text", term.colors.red("x") == "\27[31mx\27[0m")
check("colours concatenate", term.colors.bright .. term.colors.blue == "\27[1m\27[34m")

term.clear(file)
term.cleareol(file)
term.cursor.jump(file, 3, 4)
term.cursor.goup(file, 2)
file:seek("set")
local written = file:read("a")
file:close()
os.remove("term-out.txt")
check("clear, cleareol and cursor moves write their sequences", written == "\27[2J\27[K\27[3;4H\27[2;A")

checks.passed("term")
