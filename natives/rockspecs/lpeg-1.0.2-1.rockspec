-- The project's own rockspec for LPeg: Debian's lua-lpeg source carries none. It lists
-- what the source's makefile builds (the five C files of the lpeg module) and re.lua,
-- which Debian installs beside it.
package = "LPeg"
version = "1.0.2-1"

source = {
   dir = "lpeg-1.0.2",
}

description = {
   summary = "Parsing Expression Grammars for Lua",
   license = "MIT",
}

dependencies = {
   "lua >= 5.1",
}

build = {
   type = "builtin",
   modules = {
      lpeg = {
         sources = { "lpcap.c", "lpcode.c", "lpprint.c", "lptree.c", "lpvm.c" },
      },
      re = "re.lua",
   },
}
