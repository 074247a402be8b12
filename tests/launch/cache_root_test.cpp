// The cache root a packaging step stores in the launcher: each placeholder and a
// variable put the base directory under the folder they name, made owner-only when
// missing, with nothing written under the temp root; a root that cannot be used gives
// way to the temp root with the trace saying why; QIR_GLOBAL_TMPDIR and QIR_GLOBAL_TEMP
// go before it.
#include "tests/harness/pe_bytes.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <utility>

namespace {

std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

// Whether path's access list grants only this process's user, SYSTEM and Administrators
// (Wine keeps no record of the list's protection from inheritance); *why says what not.
bool owner_only(const std::string& path, std::string* why) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    *why = "unreadable";
    return false;
  }
  bool ok = dacl != nullptr;
  if (!ok) *why = "no access list: open to everyone";

  HANDLE token = nullptr;
  char user_buffer[256];
  DWORD size = 0;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  GetTokenInformation(token, TokenUser, user_buffer, sizeof user_buffer, &size);
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  for (DWORD i = 0; ok && i < dacl->AceCount; i++) {
    ACE_HEADER* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    char* text = nullptr;
    ConvertSidToStringSidA(sid, &text);
    std::string name = text ? text : "?";
    LocalFree(text);
    if (!EqualSid(sid, user) && name != "S-1-5-18" && name != "S-1-5-32-544") {
      ok = false;
      *why = "grants " + name;
    }
  }
  LocalFree(sd);
  return ok;
}

struct root_row {
  const char* title;
  const char* packed;                                    // the template; "" leaves the record unfilled
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced; "{dir}" is the case's folder
  const char* root;                                      // where qir-<tag> must be made
  std::vector<std::string> trace;                        // fragments of one trace line
};

void PrintTo(const root_row& row, std::ostream* os) { *os << row.title; }

const root_row root_rows[] = {
    {"unfilled_is_the_temp_root", "", {}, "{dir}\\temp", {"cache root: none packed"}},
    {"local_app_data",
     "{LOCALAPPDATA}\\QIR Apps",
     {},
     "{dir}\\local\\QIR Apps",
     {"cache root folder {dir}\\local\\QIR Apps (the packed cache root): created owner-only"}},
    {"program_data",
     "{PROGRAMDATA}\\Vendor\\App",
     {},
     "{dir}\\programdata\\Vendor\\App",
     {"cache root {PROGRAMDATA}\\Vendor\\App (the packed cache root): {dir}\\programdata\\Vendor\\App"}},
    {"variable", "%APP_ROOT%\\cache", {{"APP_ROOT", "{dir}\\approot"}}, "{dir}\\approot\\cache", {}},
    {"exe_dir", "{EXE_DIR}\\app-cache", {}, "{dir}\\app-cache", {}},
    {"temp_placeholder", "{TEMP}\\sub", {}, "{dir}\\temp\\sub", {"temp root TEMP={dir}\\temp: taken"}},
    {"variable_not_set",
     "%NOT_SET%\\x",
     {},
     "{dir}\\temp",
     {"cache root %NOT_SET%\\x (the packed cache root): %NOT_SET% not set: not used"}},
    {"local_app_data_not_set",
     "{LOCALAPPDATA}\\QIR",
     {{"LOCALAPPDATA", ""}},
     "{dir}\\temp",
     {"{LOCALAPPDATA} not set: not used"}},
    {"not_absolute", "%REL%\\x", {{"REL", "rel"}}, "{dir}\\temp", {"not an absolute path: not used"}},
    {"root_is_a_file",
     "%APP_ROOT%",
     {{"APP_ROOT", "{dir}\\afile"}},
     "{dir}\\temp",
     {"temp root the packed cache root={dir}\\afile: refused: not a directory"}},
    {"root_cannot_be_made",
     "%APP_ROOT%\\sub",
     {{"APP_ROOT", "{dir}\\afile"}},
     "{dir}\\temp",
     {"cache root folder {dir}\\afile\\sub (the packed cache root): cannot be created"}},
    {"global_tmpdir_goes_first",
     "{LOCALAPPDATA}\\QIR",
     {{"QIR_GLOBAL_TMPDIR", "{dir}\\explicit"}},
     "{dir}\\explicit",
     {"cache root: QIR_GLOBAL_TMPDIR given, no policy or packed root looked for"}},
};

// Where a packaging step finds the record: once in each launcher, whole in data the
// loader maps read-only, and its marker nowhere else.
TEST(CacheRootRecord, OneUnfilledRecordInLoadedReadOnlyData) {
  const std::string marker = "__QIR_CACHE_ROOT__";
  const std::string unfilled = marker + std::string(238, '\0');
  for (const std::string& exe : {probe_launcher(), probe_launcher_windowed()}) {
    SCOPED_TRACE(exe);
    std::string image;
    ASSERT_TRUE(read_file(exe, &image));
    size_t at = image.find(unfilled);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(image.find(marker, at + 1), std::string::npos);
    EXPECT_EQ(image.find(marker), at);
    pe_section section;
    ASSERT_TRUE(section_holding(image, at, unfilled.size(), &section));
    EXPECT_NE(section.characteristics & pe_section_read, 0u);
    EXPECT_EQ(section.characteristics & (pe_section_write | pe_section_execute), 0u);
    EXPECT_LE(at - section.raw_offset + unfilled.size(), section.virtual_size);
  }
}

class PackedCacheRoot : public testing::TestWithParam<root_row> {};

TEST_P(PackedCacheRoot, BaseGoesUnderTheRootOrTheTempRoot) {
  const root_row& row = GetParam();
  launch_case c = make_case();
  env_drop(&c.env, "QIR_TMPDIR");
  const std::string temp = c.dir + "\\temp", local = c.dir + "\\local", program_data = c.dir + "\\programdata";
  ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((c.dir + "\\explicit").c_str(), nullptr));
  ASSERT_TRUE(write_file(c.dir + "\\afile", "a file, no folder"));
  env_put(&c.env, "TEMP", temp);
  env_put(&c.env, "TMP", temp);
  env_put(&c.env, "LOCALAPPDATA", local);
  env_put(&c.env, "ProgramData", program_data);
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  for (const auto& [name, value] : row.env) env_put(&c.env, name, with_dir(value, c.dir));
  const std::string app = c.dir + "\\app.exe";
  ASSERT_TRUE(write_rooted_launcher(app, row.packed));

  run_result r = run(app, {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid) << r.err;
  const std::string root = with_dir(row.root, c.dir);
  const std::string private_dir = env_value(report, "QIR_TEMP");
  EXPECT_TRUE(starts_with(private_dir, root + "\\qir-6a6f65\\cache-")) << private_dir << "\n" << r.err;
  EXPECT_TRUE(path_exists(private_dir + "\\app.exe")) << private_dir;
  for (const std::string& fragment : row.trace)
    EXPECT_TRUE(trace_has_line(r.err, {with_dir(fragment, c.dir)})) << fragment << "\n" << r.err;

  // Nothing written anywhere else: under the temp root, or a folder made for a root not taken.
  EXPECT_TRUE(starts_with(root, temp) || list_dir(temp).empty()) << r.err;
  EXPECT_TRUE(starts_with(root, local) || !path_exists(local)) << r.err;
  EXPECT_TRUE(starts_with(root, program_data) || !path_exists(program_data)) << r.err;
  EXPECT_TRUE(starts_with(root, c.dir + "\\explicit") || list_dir(c.dir + "\\explicit").empty()) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, PackedCacheRoot, testing::ValuesIn(root_rows),
                         [](const testing::TestParamInfo<root_row>& info) { return info.param.title; });

// Each missing folder of the root is made owner-only, whatever the folder above grants,
// and a second run uses them as they are: the same cache, nothing written.
TEST(PackedCacheRoot, MissingFoldersAreMadeOwnerOnlyAndKept) {
  launch_case c = make_case();
  env_drop(&c.env, "QIR_TMPDIR");
  const std::string temp = c.dir + "\\temp", local = c.dir + "\\local";
  ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
  env_put(&c.env, "TEMP", temp);
  env_put(&c.env, "LOCALAPPDATA", local);
  const std::string app = c.dir + "\\app.exe";
  ASSERT_TRUE(write_rooted_launcher(app, "{LOCALAPPDATA}\\Vendor\\App"));

  run_result first = run(app, {}, c.options());
  EXPECT_EQ(first.exit_code, 0u) << first.err;
  std::string first_dir = env_value(read_probe_report(c.report), "QIR_TEMP");
  for (const std::string& folder : {local, local + "\\Vendor", local + "\\Vendor\\App"}) {
    std::string why;
    EXPECT_TRUE(owner_only(folder, &why)) << folder << ": " << why;
  }
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  run_result second = run(app, {}, c.options());
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  EXPECT_EQ(env_value(read_probe_report(c.report), "QIR_TEMP"), first_dir);
  EXPECT_FALSE(trace_has_line(second.err, {"cache root folder"})) << second.err;
  EXPECT_TRUE(trace_has_line(second.err, {"temp root the packed cache root=" + local + "\\Vendor\\App: taken"}))
      << second.err;
  EXPECT_TRUE(list_dir(temp).empty());
}

// QIR_GLOBAL_TEMP names the private directory itself: the packed root is not looked at.
TEST(PackedCacheRoot, GlobalTempGoesFirst) {
  launch_case c = make_case();
  env_drop(&c.env, "QIR_TMPDIR");
  const std::string local = c.dir + "\\local", preset = c.dir + "\\preset";
  env_put(&c.env, "LOCALAPPDATA", local);
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
  const std::string app = c.dir + "\\app.exe";
  ASSERT_TRUE(write_rooted_launcher(app, "{LOCALAPPDATA}\\QIR"));
  run_result r = run(app, {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(env_value(read_probe_report(c.report), "QIR_TEMP"), preset);
  EXPECT_FALSE(path_exists(local));
  EXPECT_FALSE(trace_has_line(r.err, {"cache root"})) << r.err;
}

}  // namespace
