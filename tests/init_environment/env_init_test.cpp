// Environment initialisation end to end: what the interpreter finally sees after the
// launcher removed inherited variables, applied the global overrides and went through
// the later phases (which publish QIR_TEMP, QIR_CLEAN for a per-process directory, the
// arguments and QIR_SPAWNED).
#include "tests/harness/e2e_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::optional<std::string> absent;

TEST(EnvInit, InheritedVariablesAreRemoved) {
  scratch s = make_scratch();
  std::string inherited_temp = s.dir + "\\inherited_temp";
  const std::vector<std::pair<std::string, std::string>> inherited = {
      {"perl5lib", "lower-case name"},
      {"PerlLib", "mixed-case name"},
      {"PERL5OPT", "-w"},
      {"PERLIO", "first"},
      {"perlio", "second"},
      {"PERLIO", "third"},
      {"qir_temp", inherited_temp},
      {"Qir_Clean", "1"},
      {"QIR_DEBUG", "inherited"},
      {"QIR_CACHE", "inherited"},
      {"QIR_INITIALIZED", "7"},
      {"QIR_SPAWNED", "7"},
      {"QIR_PROGNAME", "inherited.exe"},
      {"QIR_ARGC", "9"},
      {"QIR_ARGV_0", "inherited0"},
      {"QIR_ARGV_1", "inherited1"},
      {"QIR_ARGV_2", "inherited2"},
      {"QIR_ARGV_3", "inherited3"},
      // Longer names that merely begin like removed ones are not removed.
      {"PERL5LIBX", "kept"},
      {"QIR_TEMPX", "kept"},
  };
  // Appended, not put: the block is to hold every duplicate as given.
  for (const auto& [name, value] : inherited) s.env.push_back(name + "=" + value);

  // Control: started directly, the probe receives every one of these entries.
  launch direct = run_launcher(probe_payload()[0], {}, s);
  ASSERT_TRUE(direct.report.valid) << describe(direct);
  EXPECT_EQ(entries_named(direct.report, "PERLIO"), 3);
  EXPECT_EQ(entries_named(direct.report, "PERL5LIB"), 1);
  EXPECT_EQ(entries_named(direct.report, "QIR_CLEAN"), 1);

  launch l = run_launcher(probe_launcher(), {"one"}, s);
  ASSERT_TRUE(l.report.valid) << describe(l);
  const probe_report& r = l.report;

  for (const char* name : {"PERL5LIB", "PERLLIB", "PERL5OPT", "PERLIO", "QIR_DEBUG", "QIR_CACHE", "QIR_CLEAN"})
    EXPECT_EQ(entries_named(r, name), 0) << name;

  // Published afresh by the later phases, once each.
  for (const char* name :
       {"QIR_TEMP", "QIR_INITIALIZED", "QIR_SPAWNED", "QIR_PROGNAME", "QIR_ARGC", "QIR_ARGV_0", "QIR_ARGV_1"})
    EXPECT_EQ(entries_named(r, name), 1) << name;
  EXPECT_EQ(seen(r, "QIR_INITIALIZED"), "1");
  EXPECT_EQ(seen(r, "QIR_SPAWNED"), "1");
  EXPECT_EQ(seen(r, "QIR_PROGNAME"), probe_launcher());
  EXPECT_EQ(seen(r, "QIR_ARGC"), "2");
  ASSERT_EQ(r.argv.size(), 2u);
  EXPECT_EQ(seen(r, "QIR_ARGV_0"), r.argv[0]);
  EXPECT_EQ(seen(r, "QIR_ARGV_1"), "one");

  // Indices from 1 on are not removed at start; those the run does not publish stay.
  EXPECT_EQ(seen(r, "QIR_ARGV_2"), "inherited2");
  EXPECT_EQ(seen(r, "QIR_ARGV_3"), "inherited3");
  EXPECT_EQ(seen(r, "PERL5LIBX"), "kept");
  EXPECT_EQ(seen(r, "QIR_TEMPX"), "kept");

  // The inherited QIR_TEMP and QIR_CLEAN had no effect: a cache directory under TMPDIR.
  EXPECT_TRUE(is_cache_dir_of(l.private_dir, s.tmpdir, tag_seen(r))) << l.private_dir;
  EXPECT_FALSE(path_exists(inherited_temp));
  EXPECT_TRUE(is_directory(l.private_dir));
}

enum where {
  cache_in_tmpdir,  // cache directory under TMPDIR, kept
  cache_in_qtmp,    // cache directory under the inherited QIR_TMPDIR, kept
  cache_in_gtmp,    // cache directory under QIR_GLOBAL_TMPDIR, kept
  temp_in_tmpdir,   // per-process directory under TMPDIR, removed after the run
  preset,           // the QIR_GLOBAL_TEMP directory itself, kept
};

struct override_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;  // "{qtmp}", "{gtmp}", "{preset}" replaced
  std::optional<std::string> qir_clean;
  std::optional<std::string> qir_debug;
  where dir;
};

const std::vector<override_case> override_cases = {
    {"nothing_set", {}, absent, absent, cache_in_tmpdir},
    {"global_debug", {{"QIR_DEBUG", "inherited"}, {"QIR_GLOBAL_DEBUG", "dbg"}}, absent, "dbg", cache_in_tmpdir},
    {"global_debug_empty", {{"QIR_GLOBAL_DEBUG", ""}}, absent, "", cache_in_tmpdir},
    {"qir_tmpdir_kept", {{"QIR_TMPDIR", "{qtmp}"}}, absent, absent, cache_in_qtmp},
    {"qir_tmpdir_replaced", {{"QIR_TMPDIR", "{qtmp}"}, {"QIR_GLOBAL_TMPDIR", "{gtmp}"}}, absent, absent, cache_in_gtmp},
    {"global_tmpdir_alone", {{"QIR_GLOBAL_TMPDIR", "{gtmp}"}}, absent, absent, cache_in_gtmp},
    {"global_clean_1", {{"QIR_GLOBAL_CLEAN", "1"}}, "1", absent, temp_in_tmpdir},
    // The per-process directory's publication writes "1" over the longer value.
    {"global_clean_word", {{"QIR_GLOBAL_CLEAN", "yes"}}, "1", absent, temp_in_tmpdir},
    {"global_clean_0_over_inherited_1", {{"QIR_CLEAN", "1"}, {"QIR_GLOBAL_CLEAN", "0"}}, "0", absent, cache_in_tmpdir},
    {"global_clean_0_prefix", {{"QIR_GLOBAL_CLEAN", "0yes"}}, "0yes", absent, cache_in_tmpdir},
    {"global_clean_empty", {{"QIR_GLOBAL_CLEAN", ""}}, "", absent, cache_in_tmpdir},
    {"global_temp", {{"QIR_GLOBAL_TEMP", "{preset}"}}, absent, absent, preset},
    {"global_temp_keeps_clean_absent",
     {{"QIR_GLOBAL_TEMP", "{preset}"}, {"QIR_GLOBAL_CLEAN", "1"}},
     absent,
     absent,
     preset},
    {"global_temp_over_inherited_temp",
     {{"QIR_TEMP", "{gtmp}"}, {"QIR_GLOBAL_TEMP", "{preset}"}},
     absent,
     absent,
     preset},
    // Present but empty: still keeps QIR_CLEAN absent; the empty QIR_TEMP counts as unset.
    {"global_temp_empty", {{"QIR_GLOBAL_TEMP", ""}, {"QIR_GLOBAL_CLEAN", "1"}}, absent, absent, cache_in_tmpdir},
};

std::string replaced(std::string text, const std::string& token, const std::string& by) {
  for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), by);
  return text;
}

TEST(EnvInit, OverridesAndTheirPrecedence) {
  for (const override_case& c : override_cases) {
    SCOPED_TRACE(c.name);
    scratch s = make_scratch(c.name);
    std::string qtmp = s.dir + "\\qtmp", gtmp = s.dir + "\\gtmp", preset_dir = s.dir + "\\preset";
    for (const std::string& d : {qtmp, gtmp}) ASSERT_TRUE(CreateDirectoryA(d.c_str(), nullptr) != 0);

    std::vector<std::pair<std::string, std::string>> given;
    for (auto [name, value] : c.env) {
      value = replaced(replaced(replaced(value, "{qtmp}", qtmp), "{gtmp}", gtmp), "{preset}", preset_dir);
      env_put(&s.env, name, value);
      given.emplace_back(name, value);
    }

    launch l = run_launcher(probe_launcher(), {}, s);
    ASSERT_TRUE(l.report.valid) << describe(l);
    const probe_report& r = l.report;

    EXPECT_EQ(seen(r, "QIR_CLEAN"), c.qir_clean);
    EXPECT_EQ(seen(r, "QIR_DEBUG"), c.qir_debug);
    EXPECT_EQ(seen(r, "QIR_INITIALIZED"), "1");
    EXPECT_EQ(entries_named(r, "QIR_TEMP"), 1);
    // The global variables themselves are passed on as given.
    for (const auto& [name, value] : given) {
      if (name.rfind("QIR_GLOBAL_", 0) == 0) {
        EXPECT_EQ(seen(r, name), value) << name;
      }
    }

    std::optional<std::string> tmpdir_seen = seen(r, "QIR_TMPDIR");
    std::string tag = tag_seen(r);
    switch (c.dir) {
      case cache_in_tmpdir:
        EXPECT_TRUE(is_cache_dir_of(l.private_dir, s.tmpdir, tag)) << l.private_dir;
        break;
      case cache_in_qtmp:
        EXPECT_EQ(tmpdir_seen, qtmp);
        EXPECT_TRUE(is_cache_dir_of(l.private_dir, qtmp, tag)) << l.private_dir;
        break;
      case cache_in_gtmp:
        EXPECT_EQ(tmpdir_seen, gtmp);
        EXPECT_TRUE(is_cache_dir_of(l.private_dir, gtmp, tag)) << l.private_dir;
        break;
      case temp_in_tmpdir:
        EXPECT_TRUE(is_temp_dir_of(l.private_dir, s.tmpdir, tag)) << l.private_dir;
        break;
      case preset:
        EXPECT_EQ(l.private_dir, preset_dir);
        break;
    }
    if (c.dir != cache_in_qtmp && c.dir != cache_in_gtmp) {
      EXPECT_EQ(tmpdir_seen, absent);
    }
    // Removed exactly when clean mode made a per-process directory.
    EXPECT_EQ(path_exists(l.private_dir), c.dir != temp_in_tmpdir) << l.private_dir;
    if (c.dir == temp_in_tmpdir) {
      EXPECT_TRUE(is_directory(parent_of(l.private_dir)));
    }
    EXPECT_EQ(l.run.exit_code, 0u);
  }
}

}  // namespace
