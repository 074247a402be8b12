// Cache pruning end to end: what a cold start removes from the user's base, and all
// that it must leave: caches in use, caches of other programs used lately, what
// another account owns, and whatever a link points to.
#include "tests/child_control/child_support.h"
#include "tests/harness/wide.h"
#include "tests/prune/prune_support.h"
#include "tests/security/security_support.h"
#include "win/ticks.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

namespace {

struct prune_case {
  std::string dir, root, base;
  std::vector<std::string> env;
};

prune_case make(const std::string& label) {
  prune_case c;
  c.dir = scratch("prune-" + label);
  c.root = join(c.dir, "root");
  CreateDirectoryA(c.root.c_str(), nullptr);
  c.base = base_dir_of(c.root);
  c.env = launcher_env(join(c.dir, "report.txt"), c.root);
  return c;
}

launch start(const prune_case& c, const std::string& program, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = c.env;
  for (const std::string& e : extra) {
    size_t eq = e.find('=');
    env_put(&env, e.substr(0, eq), e.substr(eq + 1));
  }
  return run_launcher(program, {}, env, c.dir);
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::vector<std::string> names(std::initializer_list<std::string> list) {
  std::vector<std::string> v(list);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(UpgradeInPlace, FiveVersionsLeaveOneCacheAndOtherPathsKeepTheirs) {
  prune_case c = make("five-versions");
  std::string app_dir = join(c.dir, "app"), other_dir = join(c.dir, "other");
  CreateDirectoryA(app_dir.c_str(), nullptr);
  CreateDirectoryA(other_dir.c_str(), nullptr);
  std::string app = join(app_dir, "tool.exe"), other = join(other_dir, "tool.exe");

  ASSERT_TRUE(write_version(other, "other-path-v1"));
  launch o = start(c, other);
  ASSERT_EQ(o.result.exit_code, 0u) << o.result.err;

  for (int v = 1; v <= 5; v++) {
    SCOPED_TRACE("version " + std::to_string(v));
    std::string name = "same-path-v" + std::to_string(v);
    ASSERT_TRUE(write_version(app, name));
    // The third start names the program in capitals: still the same file.
    launch l = start(c, v == 3 ? upper(app) : app);
    ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
    EXPECT_EQ(names_in(c.base), names({cache_of(name), cache_of("other-path-v1")}));
  }
  std::string record = record_of(join(c.base, cache_of("same-path-v5")));
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), '\n');
  EXPECT_TRUE(same_path(code_page_of(record.substr(0, record.size() - 1)), app)) << record;
  std::string other_record = record_of(join(c.base, cache_of("other-path-v1")));
  EXPECT_TRUE(same_path(code_page_of(other_record.substr(0, other_record.size() - 1)), other)) << other_record;
}

// A shared launcher counts the archive as the program: argv[1] made absolute, with long
// names. The second version is named by its short name.
TEST(UpgradeInPlace, ArchiveOfASharedLauncherIsTheProgram) {
  prune_case c = make("shared-launcher");
  std::string qirl = join(c.dir, "qirl.exe");
  ASSERT_TRUE(copy_file(probe_launcher(), qirl));
  std::string archive = join(c.dir, "application.qir");
  for (int v = 1; v <= 2; v++) {
    std::string name = "archive-v" + std::to_string(v);
    ASSERT_TRUE(write_file(archive, with_trailer("an archive, version " + std::to_string(v), name)));
    std::string named = "application.qir";
    if (v == 2) {
      char short_name[MAX_PATH];
      DWORD length = GetShortPathNameA(archive.c_str(), short_name, MAX_PATH);
      ASSERT_TRUE(length > 0 && length < MAX_PATH);
      named = short_name;
      ASSERT_NE(named.find('~'), std::string::npos) << named;
    }
    launch l = run_launcher(qirl, {named}, c.env, c.dir);
    ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
    EXPECT_EQ(names_in(c.base), names({cache_of(name)}));
    std::string record = record_of(join(c.base, cache_of(name)));
    ASSERT_FALSE(record.empty());
    EXPECT_TRUE(same_path(code_page_of(record.substr(0, record.size() - 1)), archive)) << record;
  }
}

TEST(CacheAge, UnusedCachesGoWhoeverMadeThem) {
  struct row {
    const char* title;
    const char* days;  // QIR_GLOBAL_CACHE_DAYS, or nullptr
    bool sixty_gone, five_gone;
  };
  const row rows[] = {
      {"default", nullptr, true, false},
      {"off", "0", false, false},
      {"three_days", "3", true, true},
      {"not_a_number", "soon", true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    prune_case c = make(std::string("age-") + r.title);
    ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
    ASSERT_TRUE(plant_cache(join(c.base, "cache-sixty-days"), "Z:\\elsewhere\\a.exe", 60));
    ASSERT_TRUE(plant_cache(join(c.base, "cache-five-days"), "Z:\\elsewhere\\b.exe", 5));
    ASSERT_TRUE(plant_cache(join(c.base, "cache-no-record"), "", 60));
    // Not a cache directory's name: never a candidate, however old.
    ASSERT_TRUE(plant_cache(join(c.base, "kept-sixty-days"), "", 60));
    ASSERT_TRUE(write_file(join(c.base, "cache-a-file"), "x") && age_days(join(c.base, "cache-a-file"), 60));

    std::string app = join(c.dir, "tool.exe");
    ASSERT_TRUE(write_version(app, "age-test"));
    std::vector<std::string> extra;
    if (r.days) extra.push_back(std::string("QIR_GLOBAL_CACHE_DAYS=") + r.days);
    launch l = start(c, app, extra);
    ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;

    std::vector<std::string> expected = {cache_of("age-test"), "cache-a-file", "kept-sixty-days"};
    if (!r.sixty_gone) expected.insert(expected.end(), {"cache-sixty-days", "cache-no-record"});
    if (!r.five_gone) expected.push_back("cache-five-days");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(c.base), expected);
  }
}

// The base is listed before the interpreter starts and swept after it exits: a cache
// that was unused when listed but used while the interpreter ran (its last use moved
// to now, as its warm start does) stays; one still unused goes.
TEST(CacheAge, ACacheUsedDuringTheRunStays) {
  prune_case c = make("used-meanwhile");
  ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
  std::string unused = join(c.base, "cache-still-unused"), used = join(c.base, "cache-used-meanwhile");
  ASSERT_TRUE(plant_cache(unused, "Z:\\elsewhere\\a.exe", 60));
  ASSERT_TRUE(plant_cache(used, "Z:\\elsewhere\\b.exe", 60));
  std::string app = join(c.dir, "tool.exe"), go = join(c.dir, "go");
  ASSERT_TRUE(write_version(app, "used-meanwhile"));

  named_event ready;
  launch l;
  std::thread cold_start(
      [&] { l = start(c, app, {"PROBE_ACTIONS=ready:" + ready.name + ";await:..\\..\\..\\go:60000"}); });
  bool started = ready.wait(60000);
  if (started) {
    EXPECT_EQ(names_in(c.base), names({cache_of("used-meanwhile"), "cache-still-unused", "cache-used-meanwhile"}));
    EXPECT_TRUE(age_days(used, 0));
  }
  write_file(go, "");
  cold_start.join();
  ASSERT_TRUE(started);
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
  EXPECT_EQ(names_in(c.base), names({cache_of("used-meanwhile"), "cache-used-meanwhile"}));
}

// A warm start writes nothing, lists nothing and removes nothing; it only moves its
// own directory's last-use time forward once that is more than a day old.
TEST(WarmStart, WritesNothingAndPrunesNothing) {
  prune_case c = make("warm");
  std::string app = join(c.dir, "tool.exe");
  ASSERT_TRUE(write_version(app, "warm-start"));
  launch first = start(c, app);
  ASSERT_EQ(first.result.exit_code, 0u) << first.result.err;
  std::string own = join(c.base, cache_of("warm-start"));
  ASSERT_TRUE(plant_cache(join(c.base, "cache-sixty-days"), "", 60));

  struct entry {
    std::string path, bytes;
    file_stamp stamp;
  };
  auto snapshot = [&] {
    std::vector<entry> all;
    for (const std::string& p : tree(c.base)) {
      bool is_dir = p.back() == '\\';
      entry e{join(c.base, is_dir ? p.substr(0, p.size() - 1) : p), "", {}};
      if (!is_dir) read_file(e.path, &e.bytes);
      e.stamp = stamp_of(e.path);
      all.push_back(e);
    }
    return all;
  };

  for (int days : {0, 3}) {
    SCOPED_TRACE("own cache last used " + std::to_string(days) + " days ago");
    if (days) {
      ASSERT_TRUE(age_days(own, days));
    }
    for (const std::string& name : list_dir(own)) ASSERT_TRUE(age_file(join(own, name)));
    unsigned long long own_before = write_time(own);
    std::vector<entry> before = snapshot();
    launch warm = start(c, app);
    ASSERT_EQ(warm.result.exit_code, 0u) << warm.result.err;
    std::vector<entry> after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) {
      SCOPED_TRACE(before[i].path);
      EXPECT_EQ(after[i].path, before[i].path);
      EXPECT_TRUE(after[i].bytes == before[i].bytes);
      EXPECT_EQ(after[i].stamp.file_id, before[i].stamp.file_id);
      if (after[i].path != own) {
        EXPECT_EQ(after[i].stamp.write_time, before[i].stamp.write_time);
      }
    }
    unsigned long long own_after = write_time(own);
    if (days)
      EXPECT_GT(own_after, now_time() - 10 * ticks_per_minute) << "refreshed";
    else
      EXPECT_EQ(own_after, own_before) << "fresh enough: not touched";
  }
}

// An old version that still runs (its launcher holds the cache), and then its
// interpreter alone (as a process left running would), keep the cache; it goes once
// nothing runs from it.
TEST(InUse, RunningOldVersionKeepsItsCacheUntilItEnds) {
  prune_case c = make("in-use");
  std::string app = join(c.dir, "tool.exe");
  std::string go = join(c.dir, "go");
  ASSERT_TRUE(write_version(app, "running-v1"));
  std::string v1 = join(c.base, cache_of("running-v1"));

  named_event ready;
  launch old_run;
  std::thread old_version([&] {
    old_run = start(c, app,
                    {"PROBE_ACTIONS=ready:" + ready.name + ";await:..\\..\\..\\go:60000",
                     "PROBE_REPORT=" + join(c.dir, "old-report.txt")});
  });
  bool started = ready.wait(60000);
  if (started) {
    // The updater moves the running file aside (a running program's file cannot be
    // replaced, only renamed) and puts the new one in its place.
    EXPECT_TRUE(MoveFileExA(app.c_str(), (app + ".old").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(write_version(app, "running-v2"));
    launch v2 = start(c, app);
    EXPECT_EQ(v2.result.exit_code, 0u) << v2.result.err;
    EXPECT_EQ(names_in(c.base), names({cache_of("running-v1"), cache_of("running-v2")}));
    EXPECT_EQ(list_dir(v1).size(), 5u) << "the old cache is whole";
  }
  write_file(go, "");
  old_version.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(old_run.result.exit_code, 0u) << old_run.result.err;
  DeleteFileA(go.c_str());

  // The old interpreter alone, from its cache, as a process the application left.
  named_event alone_ready;
  std::vector<std::string> env = c.env;
  env_put(&env, "QIR_TEMP", v1);
  env_put(&env, "PROBE_ACTIONS", "ready:" + alone_ready.name + ";await:..\\..\\..\\go:60000");
  env_put(&env, "PROBE_REPORT", join(c.dir, "alone-report.txt"));
  run_result alone;
  std::thread interpreter([&] {
    run_options options;
    options.env = env;
    options.cwd = c.dir;
    alone = run(join(v1, "tool.exe"), {}, options);
  });
  started = alone_ready.wait(60000);
  if (started) {
    EXPECT_TRUE(write_version(app, "running-v3"));
    launch v3 = start(c, app);
    EXPECT_EQ(v3.result.exit_code, 0u) << v3.result.err;
    EXPECT_EQ(names_in(c.base), names({cache_of("running-v1"), cache_of("running-v3")}));
  }
  write_file(go, "");
  interpreter.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(alone.exit_code, 0u) << alone.err;

  ASSERT_TRUE(write_version(app, "running-v4"));
  launch v4 = start(c, app);
  EXPECT_EQ(v4.result.exit_code, 0u) << v4.result.err;
  EXPECT_EQ(names_in(c.base), names({cache_of("running-v4")}));
}

// Eight cold starts of a new version at once: every one runs, and the old caches of
// its path and the long-unused ones are gone, each removed by one of them.
TEST(Concurrency, EightColdStartsWithOldCaches) {
  prune_case c = make("eight");
  std::string app = join(c.dir, "tool.exe");
  ASSERT_TRUE(write_version(app, "eight-new"));
  ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
  // The record names the program in capitals: letter case does not count.
  for (int v = 1; v <= 4; v++)
    ASSERT_TRUE(plant_cache(join(c.base, "cache-eight-old" + std::to_string(v)), upper(app), 2));
  ASSERT_TRUE(plant_cache(join(c.base, "cache-elsewhere-sixty"), "Z:\\elsewhere\\a.exe", 60));
  ASSERT_TRUE(plant_cache(join(c.base, "cache-elsewhere-recent"), "Z:\\elsewhere\\a.exe", 1));

  std::vector<std::string> programs(8, app);
  std::vector<run_options> options(8);
  for (int i = 0; i < 8; i++) {
    options[i].env = c.env;
    env_put(&options[i].env, "PROBE_REPORT", join(c.dir, "report-" + std::to_string(i) + ".txt"));
    options[i].cwd = c.dir;
  }
  std::vector<run_result> results = run_many(programs, std::vector<std::vector<std::string>>(8), options);
  for (size_t i = 0; i < results.size(); i++) EXPECT_EQ(results[i].exit_code, 0u) << i << ": " << results[i].err;
  EXPECT_EQ(names_in(c.base), names({cache_of("eight-new"), "cache-elsewhere-recent"}));
  std::vector<cache_file> expected = expected_cache(app);
  expected.push_back({".qir-program", record_of(join(c.base, cache_of("eight-new")))});
  EXPECT_EQ(cache_differences(join(c.base, cache_of("eight-new")), expected), "");
}

// Another account's cache and links (to a directory outside the base, inside a cache
// or in the base under a cache's name) lead nowhere: everything outside stays.
TEST(NeverOutside, ForeignCachesAndLinks) {
  prune_case c = make("outside");
  // Wine removes neither a link nor another account's files: a shell does, before and after.
  std::string why;
  std::string clear = "rm -rf " + shell_quote(unix_path(c.base));
  if (!unix_shell(clear, &why)) GTEST_SKIP() << why;
  std::string outside = join(c.dir, "outside");
  ASSERT_TRUE(CreateDirectoryA(outside.c_str(), nullptr));
  ASSERT_TRUE(write_file(join(outside, "precious"), "must stay"));
  ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
  std::string foreign = join(c.base, "cache-foreign-sixty");
  std::string linked = join(c.base, "cache-linking-sixty");
  ASSERT_TRUE(plant_cache(foreign, "", 60));
  ASSERT_TRUE(plant_cache(linked, "", 60));
  if (!unix_shell("ln -s " + shell_quote(unix_path(outside)) + " " + shell_quote(unix_path(linked) + "/out") +
                      " && ln -s " + shell_quote(unix_path(outside)) + " " +
                      shell_quote(unix_path(join(c.base, "cache-is-a-link"))) + " && chown -R " + other_uid + " " +
                      shell_quote(unix_path(foreign)),
                  &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(age_days(linked, 60));

  std::string app = join(c.dir, "tool.exe");
  ASSERT_TRUE(write_version(app, "outside-test"));
  launch l = start(c, app);
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;

  EXPECT_EQ(names_in(outside), names({"precious"}));
  std::string bytes;
  EXPECT_TRUE(read_file(join(outside, "precious"), &bytes) && bytes == "must stay");
  std::vector<std::string> left = names_in(c.base);
  EXPECT_TRUE(std::find(left.begin(), left.end(), "cache-foreign-sixty") != left.end());
  EXPECT_TRUE(std::find(left.begin(), left.end(), "cache-is-a-link") != left.end());
  EXPECT_TRUE(path_exists(join(foreign, "tool.exe")));
  EXPECT_TRUE(std::find(left.begin(), left.end(), "cache-linking-sixty") == left.end()) << "renamed away";
  EXPECT_TRUE(unix_shell(clear, &why)) << why;
}

// What a killed removal leaves: a tombstone in the base, and beside a refused base the
// directories of killed runs and their tombstones. Each goes at a later cold start;
// another user's and another account's stay.
TEST(KilledRemoval, TombstonesAndFallbacksGoLater) {
  prune_case c = make("tombstones");
  ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
  ASSERT_TRUE(plant_cache(join(c.base, "tomb-4000-0"), "", 0));
  ASSERT_TRUE(plant_cache(join(c.base, "tomb-4000-1"), "", 0));
  std::string app = join(c.dir, "tool.exe");
  ASSERT_TRUE(write_version(app, "tombstone-test"));
  launch l = start(c, app);
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
  EXPECT_EQ(names_in(c.base), names({cache_of("tombstone-test")}));

  // A base others may write into is refused: runs go beside it.
  prune_case r = make("refused-base");
  std::string why;
  if (!unix_shell("rm -rf " + shell_quote(unix_path(r.root)) + " && mkdir " + shell_quote(unix_path(r.root)), &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(CreateDirectoryA(r.base.c_str(), nullptr));
  std::string prefix = "qir-" + user_tag(test_user) + "-";
  ASSERT_TRUE(plant_cache(join(r.root, prefix + "0123456789abcdef"), "", 1));
  ASSERT_TRUE(plant_cache(join(r.root, prefix + "tomb-77-0"), "", 0));
  ASSERT_TRUE(plant_cache(join(r.root, prefix + "fedcba9876543210"), "", 1));
  ASSERT_TRUE(plant_cache(join(r.root, "qir-" + user_tag("someoneelse") + "-0123456789abcdef"), "", 1));
  ASSERT_TRUE(plant_cache(join(r.root, prefix + "0123456789abcdef-x"), "", 1));
  if (!unix_shell("chmod 777 " + shell_quote(unix_path(r.base)) + " && chown -R " + other_uid + " " +
                      shell_quote(unix_path(join(r.root, prefix + "fedcba9876543210"))),
                  &why))
    GTEST_SKIP() << why;
  ASSERT_TRUE(age_days(join(r.root, prefix + "fedcba9876543210"), 1));
  launch refused = start(r, app);
  ASSERT_EQ(refused.result.exit_code, 0u) << refused.result.err;
  EXPECT_NE(refused.result.err.find("refused"), std::string::npos) << refused.result.err;
  EXPECT_EQ(names_in(r.root),
            names({"qir-" + user_tag(test_user), prefix + "fedcba9876543210",
                   "qir-" + user_tag("someoneelse") + "-0123456789abcdef", prefix + "0123456789abcdef-x"}));
  EXPECT_TRUE(unix_shell("rm -rf " + shell_quote(unix_path(r.root)), &why)) << why;
}

// A preset directory is the caller's: nothing anywhere is pruned.
TEST(PresetTemp, PrunesNothing) {
  prune_case c = make("preset");
  ASSERT_TRUE(CreateDirectoryA(c.base.c_str(), nullptr));
  ASSERT_TRUE(plant_cache(join(c.base, "cache-sixty-days"), "", 60));
  ASSERT_TRUE(plant_cache(join(c.base, "tomb-4000-0"), "", 0));
  std::string app = join(c.dir, "tool.exe");
  ASSERT_TRUE(write_version(app, "preset-test"));
  launch l = start(c, app, {"QIR_GLOBAL_TEMP=" + join(c.dir, "preset")});
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
  EXPECT_EQ(names_in(c.base), names({"cache-sixty-days", "tomb-4000-0"}));
}

}  // namespace
