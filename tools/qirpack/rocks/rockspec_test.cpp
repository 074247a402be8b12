/*
 * Table-driven tests of read_rockspec: each case gives rockspec text and either the expected
 * described() text or a fragment of the error message. described() flattens a result into one
 * header line and one line per module, C modules before Lua ones in their sorted order, so the
 * whole result is compared as a single string. The cases cover the order in which platform tables
 * are merged, the forms a module can take, refusal of os and io, metamethods that never run, and
 * missing or mistyped fields. Two further tests cover rock_upstream_version and the names of
 * external dependencies.
 */
#include "tools/qirpack/rocks/rockspec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Joins with ',' and no spaces; an empty list gives an empty string, so "def=" shows a module with
// no defines.
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// The build a rockspec describes, one line per module:
// "c NAME src=...; def=...; inc=...; libdir=...; lib=..." or "lua NAME=FILE".
std::string described(const rockspec& spec) {
  std::string text = spec.package + " " + spec.version + " " + spec.build_type + "\n";
  for (const rock_c_module& m : spec.c_modules)
    text += "c " + m.name + " src=" + joined(m.sources) + "; def=" + joined(m.defines) + "; inc=" + joined(m.incdirs) +
            "; libdir=" + joined(m.libdirs) + "; lib=" + joined(m.libraries) + "\n";
  for (const rock_lua_module& m : spec.lua_modules) text += "lua " + m.name + "=" + m.file + "\n";
  return text;
}

struct rockspec_case {
  const char* name;
  const char* text;
  const char* expected;  // described(), or a part of the message when error is set
  bool error;
};

// The module tables are computed by a local function, but since the whole chunk runs before any
// value is copied, they are read like literals. Its key "incdir" is not one read_c_module reads,
// so the expected output shows "inc=" empty.
const char* const luasocket_like = R"(package = "LuaSocket"
version = "3.1.0-1"
local function make_plat(plat)
  local defines = { unix = { "LUASOCKET_DEBUG" }, win32 = { "LUASOCKET_DEBUG", "NDEBUG" },
                    mingw32 = { "LUASOCKET_DEBUG", "WINVER=0x0501" } }
  local modules = {
    ["socket.core"] = { sources = { "src/luasocket.c", "src/timeout.c" }, defines = defines[plat], incdir = "/src" },
    ["socket.http"] = "src/http.lua",
  }
  if plat == "unix" then
    modules["socket.core"].sources[#modules["socket.core"].sources + 1] = "src/usocket.c"
    modules["socket.unix"] = { sources = { "src/unix.c" } }
  end
  if plat == "win32" or plat == "mingw32" then
    modules["socket.core"].sources[#modules["socket.core"].sources + 1] = "src/wsocket.c"
    modules["socket.core"].libraries = { "ws2_32" }
    modules["socket.core"].libdirs = {}
  end
  return { modules = modules }
end
build = { type = "builtin",
  platforms = { unix = make_plat("unix"), win32 = make_plat("win32"), mingw32 = make_plat("mingw32") } }
)";

const rockspec_case cases[] = {
    {"a_module_as_one_file",
     "package='luafilesystem' version='scm-1' build={type='builtin', modules={lfs='src/lfs.c'}}",
     "luafilesystem scm-1 builtin\nc lfs src=src/lfs.c; def=; inc=; libdir=; lib=\n", false},
    // Tables computed by a local function; mingw32's table, merged last, wins over win32's
    // on the same keys, and a list is replaced whole; unix's is not read.
    {"platform_tables_of_a_local_function", luasocket_like,
     "LuaSocket 3.1.0-1 builtin\n"
     "c socket.core src=src/luasocket.c,src/timeout.c,src/wsocket.c; def=LUASOCKET_DEBUG,WINVER=0x0501; inc=; "
     "libdir=; lib=ws2_32\nlua socket.http=src/http.lua\n",
     false},
    // A platform table merged into the generic module: the sources stay, the defines come.
    {"merge_keeps_the_generic_fields",
     "package='lua-cjson' version='2.1.0-1'\n"
     "build={type='builtin', modules={cjson={sources={'lua_cjson.c','strbuf.c'}, defines={}}},\n"
     "  install={lua={['cjson.util']='lua/cjson/util.lua'}, bin={json2lua='lua/json2lua.lua'}},\n"
     "  platforms={win32={modules={cjson={defines={'DISABLE_INVALID_NUMBERS'}}}}}}",
     "lua-cjson 2.1.0-1 builtin\nc cjson src=lua_cjson.c,strbuf.c; def=DISABLE_INVALID_NUMBERS; inc=; libdir=; lib=\n"
     "lua cjson.util=lua/cjson/util.lua\n",
     false},
    {"windows_then_win32_then_mingw32",
     "package='p' version='1-1' build={modules={m={sources='m.c', defines={'A','B','C'}}},\n"
     "  platforms={mingw32={modules={m={defines={'MINGW'}}}}, win32={modules={m={defines={'W1','W2'}, "
     "libraries='ws2_32'}}}, windows={modules={m={incdirs={'inc'}}}}, linux={modules={m={defines={'NO'}}}}}}",
     "p 1-1 builtin\nc m src=m.c; def=MINGW; inc=inc; libdir=; lib=ws2_32\n", false},
    {"lua_modules_and_a_module_list",
     "package='lua-term' version='0.7-1' build={type='builtin', modules={term='term/init.lua', "
     "['term.core']='core.c', both={'a.c','b.c'}}}",
     "lua-term 0.7-1 builtin\nc both src=a.c,b.c; def=; inc=; libdir=; lib=\nc term.core src=core.c; def=; inc=; "
     "libdir=; lib=\nlua term=term/init.lua\n",
     false},
    {"another_build_type_is_read_not_built",
     "package='lyaml' version='6.2.8-1' build={type='command', build_command='make'}", "lyaml 6.2.8-1 command\n",
     false},
    // Nothing of the rockspec runs after it: no metamethod is called while its values are
    // read (raw reads only).
    {"no_metamethod_runs",
     "package='p' version='1-1' build=setmetatable({type='builtin'}, {__index=function() error('ran') end, "
     "__pairs=function() error('ran') end})",
     "p 1-1 builtin\n", false},
    {"os_execute_is_refused", "os.execute('touch /tmp/qirpack-rockspec-ran')\npackage='p'", "global 'os'", true},
    {"io_is_refused", "package = io.open('/etc/passwd'):read('a')", "global 'io'", true},
    {"a_syntax_error_names_the_line", "package='p'\nbuild = {\n", "demo-1.0-1.rockspec:3:", true},
    {"no_build_table", "package='p' version='1-1'", "no build table", true},
    {"no_version", "package='p' build={}", "no package and version", true},
    {"a_module_without_sources", "package='p' version='1-1' build={modules={m={defines={'X'}}}}", "lists no sources",
     true},
    {"a_module_that_is_no_table_or_file", "package='p' version='1-1' build={modules={m=true}}",
     "neither a file name nor a table", true},
    {"a_define_that_is_no_string", "package='p' version='1-1' build={modules={m={sources='m.c', defines={{}}}}}",
     "defines holds a value that is not a string", true},
    {"a_bad_module_name", "package='p' version='1-1' build={modules={['../x']='x.c'}}", "no module name", true},
    {"a_table_inside_itself", "package='p' version='1-1' build={} build.modules={m=build}", "inside itself", true},
    {"posix_only", "package='p' version='1-1' supported_platforms={'unix','macosx'} build={}",
     "supported_platforms (unix, macosx) leave Windows out", true},
    {"windows_excluded", "package='p' version='1-1' supported_platforms={'!windows'} build={}", "exclude windows",
     true},
};

class Rockspecs : public ::testing::TestWithParam<rockspec_case> {};

TEST_P(Rockspecs, ReadsTheWindowsBuildOrSaysWhyNot) {
  const rockspec_case& c = GetParam();
  rockspec spec;
  std::string err;
  // The chunk name starts with '@', so Lua's messages name "demo-1.0-1.rockspec" with a line
  // number.
  int rc = read_rockspec(c.text, "@demo-1.0-1.rockspec", &spec, &err);
  if (c.error) {
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
  } else {
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(described(spec), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rockspecs, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RockVersion, UpstreamPartIsBeforeTheLastDash) {
  EXPECT_EQ(rock_upstream_version("3.1.0-1"), "3.1.0");
  EXPECT_EQ(rock_upstream_version("scm-3"), "scm");
  EXPECT_EQ(rock_upstream_version("1.0"), "1.0");
}

TEST(RockExternals, TheDeclaredLibrariesAreNamed) {
  rockspec spec;
  std::string err;
  ASSERT_EQ(read_rockspec("package='lyaml' version='6.2.8-1' external_dependencies={YAML={library='yaml'}, "
                          "platforms={windows={ICONV={library='iconv'}}}} build={modules={yaml='yaml.c'}}",
                          "@lyaml.rockspec", &spec, &err),
            0)
      << err;
  // ICONV comes from the windows platform table, merged in beside YAML, and the "platforms" key
  // itself is not listed.
  EXPECT_EQ(joined(spec.external_dependencies), "ICONV,YAML");
}

}  // namespace
