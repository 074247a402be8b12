// The clean slot the way a packaging step uses it: find the marker in a copy of a built
// launcher, write "QIR_CLEAN=" and a value behind it, keep the file's length, run the
// copy and look at what the interpreter received and where it ran.
#include "tests/harness/e2e_support.h"
#include "tests/harness/pe_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string marker = "__ENV_QIR_CLEAN__";
const std::string unfilled_slot = marker + std::string(15, ' ') + std::string(2, '\0');
const std::optional<std::string> absent;

std::vector<size_t> find_all(const std::string& bytes, const std::string& what) {
  std::vector<size_t> at;
  for (size_t i = bytes.find(what); i != std::string::npos; i = bytes.find(what, i + 1)) at.push_back(i);
  return at;
}

std::string read_or_fail(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(read_file(path, &bytes)) << path;
  return bytes;
}

TEST(CleanSlot, OneUnfilledSlotInEachLauncher) {
  for (const std::string& exe : {probe_launcher(), probe_launcher_windowed()}) {
    SCOPED_TRACE(exe);
    std::string image = read_or_fail(exe);
    EXPECT_EQ(find_all(image, unfilled_slot).size(), 1u);
    // A packaging step searching for the marker alone must not find another place.
    EXPECT_EQ(find_all(image, marker).size(), 1u);
  }
}

TEST(CleanSlot, LiesWholeInLoadedReadOnlyData) {
  for (const std::string& exe : {probe_launcher(), probe_launcher_windowed()}) {
    SCOPED_TRACE(exe);
    std::string image = read_or_fail(exe);
    std::vector<size_t> at = find_all(image, unfilled_slot);
    ASSERT_EQ(at.size(), 1u);
    pe_section section;
    ASSERT_TRUE(section_holding(image, at[0], unfilled_slot.size(), &section));
    SCOPED_TRACE(section.name);
    EXPECT_NE(section.characteristics & pe_section_read, 0u);
    EXPECT_EQ(section.characteristics & pe_section_write, 0u);
    EXPECT_EQ(section.characteristics & pe_section_execute, 0u);
    // Within the part of the section that is loaded, not its file padding.
    EXPECT_LE(at[0] - section.raw_offset + unfilled_slot.size(), section.virtual_size);
  }
}

enum where {
  cache,   // clean mode off: a cache directory, kept
  temp,    // clean mode on: a per-process directory, removed after the run
  preset,  // the QIR_GLOBAL_TEMP directory, kept
};

struct slot_case {
  const char* name;
  std::string field;  // the 15 bytes behind the marker; empty: leave the slot unfilled
  std::vector<std::pair<std::string, std::string>> env;  // "{preset}" replaced
  std::optional<std::string> qir_clean;                  // as the interpreter sees it
  where dir;
};

// A filled slot sets QIR_CLEAN to its value with the blanks that pad it. With clean
// mode on, the per-process directory's publication later writes "1" over it; with
// clean mode off the padded value reaches the interpreter as it stands.
const std::vector<slot_case> slot_cases = {
    {"unfilled", "", {}, absent, cache},
    {"value_1", "QIR_CLEAN=1    ", {}, "1", temp},
    {"value_0_keeps_its_blanks", "QIR_CLEAN=0    ", {}, "0    ", cache},
    {"five_characters_off", "QIR_CLEAN=0abcd", {}, "0abcd", cache},
    {"five_characters_on", "QIR_CLEAN=yes12", {}, "1", temp},
    {"blanks_only_is_on", "QIR_CLEAN=     ", {}, "1", temp},
    {"key_in_lower_case", "qir_clean=1    ", {}, absent, cache},
    {"one_letter_in_lower_case", "QIR_CLEAn=1    ", {}, absent, cache},
    {"first_letter_in_lower_case", "qIR_CLEAN=1    ", {}, absent, cache},
    {"inherited_qir_clean_0_is_removed", "QIR_CLEAN=1    ", {{"QIR_CLEAN", "0"}}, "1", temp},
    {"inherited_qir_clean_1_unfilled", "", {{"QIR_CLEAN", "1"}}, absent, cache},
    {"global_clean_0_wins", "QIR_CLEAN=1    ", {{"QIR_GLOBAL_CLEAN", "0"}}, "0", cache},
    {"global_clean_1_wins", "QIR_CLEAN=0    ", {{"QIR_GLOBAL_CLEAN", "1"}}, "1", temp},
    {"global_clean_empty_slot_not_consulted", "QIR_CLEAN=1    ", {{"QIR_GLOBAL_CLEAN", ""}}, "", cache},
    {"global_temp", "QIR_CLEAN=1    ", {{"QIR_GLOBAL_TEMP", "{preset}"}}, absent, preset},
    {"global_temp_empty", "QIR_CLEAN=1    ", {{"QIR_GLOBAL_TEMP", ""}}, absent, cache},
    {"global_temp_and_global_clean",
     "QIR_CLEAN=1    ",
     {{"QIR_GLOBAL_TEMP", "{preset}"}, {"QIR_GLOBAL_CLEAN", "1"}},
     absent,
     preset},
};

TEST(CleanSlot, PatchedCopyTurnsCleanModeOn) {
  std::string original = read_or_fail(probe_launcher());
  std::vector<size_t> at = find_all(original, unfilled_slot);
  ASSERT_EQ(at.size(), 1u);
  const size_t field_at = at[0] + marker.size();

  for (const slot_case& c : slot_cases) {
    SCOPED_TRACE(c.name);
    scratch s = make_scratch(c.name);
    std::string preset_dir = s.dir + "\\preset";
    for (auto [name, value] : c.env) env_put(&s.env, name, value == "{preset}" ? preset_dir : value);

    std::string image = original;
    if (!c.field.empty()) {
      ASSERT_EQ(c.field.size(), 15u);
      image.replace(field_at, 15, c.field);
    }
    ASSERT_EQ(image.size(), original.size());
    ASSERT_EQ(find_all(image, marker).size(), 1u);
    std::string copy = s.dir + "\\app.exe";
    ASSERT_TRUE(write_file(copy, image));

    launch l = run_launcher(copy, {}, s);
    ASSERT_TRUE(l.report.valid) << describe(l);
    EXPECT_EQ(seen(l.report, "QIR_CLEAN"), c.qir_clean);
    EXPECT_EQ(entries_named(l.report, "QIR_CLEAN"), c.qir_clean ? 1 : 0);
    EXPECT_EQ(seen(l.report, "QIR_INITIALIZED"), "1");

    std::string tag = tag_seen(l.report);
    switch (c.dir) {
      case cache:
        EXPECT_TRUE(is_cache_dir_of(l.private_dir, s.tmpdir, tag)) << l.private_dir;
        EXPECT_TRUE(path_exists(l.private_dir + "\\app.exe"));
        break;
      case temp:
        EXPECT_TRUE(is_temp_dir_of(l.private_dir, s.tmpdir, tag)) << l.private_dir;
        EXPECT_FALSE(path_exists(l.private_dir));
        break;
      case preset:
        EXPECT_EQ(l.private_dir, preset_dir);
        EXPECT_TRUE(path_exists(preset_dir + "\\app.exe"));
        break;
    }
    EXPECT_EQ(l.run.exit_code, 0u);
  }
}

}  // namespace
