-- The project's own rockspec for lua-cjson. The source's lua-cjson-2.1.0-1.rockspec
-- gives its win32 table DISABLE_INVALID_NUMBERS, for a C runtime whose strtod reads no
-- "inf", "nan" or hexadecimal number: built with MinGW-w64, whose strtod reads them, the
-- define only takes encode_invalid_numbers and decode_invalid_numbers away, and three of
-- the module's own tests fail. This one builds what Debian builds, on every platform.
package = "lua-cjson"
version = "2.1.0-1"

description = {
   summary = "A fast JSON encoding/parsing module",
   license = "MIT",
}

dependencies = {
   "lua >= 5.1",
}

build = {
   type = "builtin",
   modules = {
      cjson = {
         sources = { "lua_cjson.c", "strbuf.c", "fpconv.c" },
      },
   },
   install = {
      lua = {
         ["cjson.util"] = "lua/cjson/util.lua",
      },
   },
}
