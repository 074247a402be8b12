// Several launchers of one user on one cold cache, and launches broken off while they
// extract: every launcher must run its own interpreter, and every file under its final
// name must be complete.
#include "tests/cache/cache_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Starts every launcher suspended and lets them all go at once, so that their cold
// starts meet: run_many starts each as soon as it is made, and the starts, one at a
// time, spread the launchers over more time than writing the files takes.
std::vector<run_result> run_together(const std::vector<std::string>& programs,
                                     const std::vector<run_options>& options) {
  std::mutex m;
  std::condition_variable all_made;
  size_t made = 0;
  std::vector<run_result> results(programs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < programs.size(); i++) {
    threads.emplace_back([&, i] {
      results[i] = run_prepared(programs[i], {}, options[i], [&](unsigned long) {
        std::unique_lock<std::mutex> lock(m);
        made++;
        all_made.notify_all();
        // A launcher that could not be made never arrives: go on after a while.
        all_made.wait_for(lock, std::chrono::seconds(30), [&] { return made == programs.size(); });
      });
    });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The probe maps every library, so that a launcher that rewrote one under it would fail.
std::string load_actions(const std::vector<cache_file>& expected) {
  std::string actions;
  for (size_t i = 1; i < expected.size(); i++) actions += (actions.empty() ? "load:" : ";load:") + expected[i].name;
  return actions;
}

// The probe says "loaded NAME" for each library it could map.
bool loaded_all(const std::string& out, const std::vector<cache_file>& expected) {
  for (size_t i = 1; i < expected.size(); i++)
    if (out.find("loaded " + expected[i].name + "\n") == std::string::npos) return false;
  return out.find("cannot load") == std::string::npos;
}

// Removes the lines that name leftover "*.part" files of broken-off runs.
std::string without_parts(const std::string& differences) {
  std::string kept;
  size_t start = 0;
  while (start < differences.size()) {
    size_t end = differences.find('\n', start);
    std::string line = differences.substr(start, end - start);
    bool part = line.compare(0, 11, "unexpected ") == 0 && line.size() > 5 &&
                line.compare(line.size() - 5, 5, ".part") == 0;
    if (!part) kept += line + "\n";
    start = end == std::string::npos ? differences.size() : end + 1;
  }
  return kept;
}

// The single cache directory under base, or "" (with the listing in *why).
std::string only_cache_dir(const std::string& base, std::string* why) {
  std::vector<std::string> names = list_dir(base);
  if (names.size() == 1 && names[0].size() == 46 && names[0].compare(0, 6, "cache-") == 0) return join(base, names[0]);
  *why = "base directory holds:";
  for (const std::string& n : names) *why += " " + n;
  return "";
}

TEST(ColdCacheStress, ConcurrentLaunchersRunTheirInterpreterFromCompleteFiles) {
  const int rounds = env_int("CACHE_STRESS_ROUNDS", 20);
  const int count = env_int("CACHE_STRESS_LAUNCHERS", 8);
  std::string launcher = stress_launcher();
  std::vector<cache_file> expected = expected_cache(launcher, stress_interpreter());
  ASSERT_FALSE(expected.empty());
  std::string actions = load_actions(expected);

  std::string failures;
  int failed_launches = 0, bad_rounds = 0;
  DWORD started = GetTickCount();
  for (int round = 0; round < rounds; round++) {
    std::string case_dir = scratch("stress-" + std::to_string(round));
    std::string root = join(case_dir, "root");
    CreateDirectoryA(root.c_str(), nullptr);
    std::vector<std::string> programs(count, launcher);
    std::vector<run_options> options(count);
    std::vector<std::string> reports(count);
    for (int i = 0; i < count; i++) {
      reports[i] = join(case_dir, "report-" + std::to_string(i) + ".txt");
      options[i].env = launcher_env(reports[i], root);
      env_put(&options[i].env, "PROBE_EXIT", std::to_string(20 + i));
      // Some keep the files mapped a while, as the next ones start.
      env_put(&options[i].env, "PROBE_ACTIONS", i % 2 ? actions + ";sleep:40" : actions);
    }
    std::vector<run_result> results = run_together(programs, options);

    std::string base = base_dir_of(root), why;
    std::string cache = only_cache_dir(base, &why);
    std::string round_failures;
    for (int i = 0; i < count; i++) {
      const run_result& r = results[i];
      probe_report report = read_probe_report(reports[i]);
      bool ok = r.started && !r.timed_out && r.exit_code == static_cast<unsigned long>(20 + i) && report.valid &&
                !cache.empty() && same_path(module_dir(report), cache) && loaded_all(r.out, expected);
      if (!ok) {
        failed_launches++;
        round_failures += "  launcher " + std::to_string(i) +
                          (r.started ? "" : ": not started, error " + std::to_string(r.start_error)) + ": exit " +
                          std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
                          (report.valid ? "" : ", no report") + ", module " + report.module_path +
                          ", stdout: " + r.out + ", stderr: " + r.err + "\n";
      }
    }
    if (cache.empty()) {
      round_failures += "  " + why + "\n";
    } else {
      std::string diff = cache_differences(cache, expected);
      if (!diff.empty()) round_failures += "  cache: " + diff;
    }
    for (const std::string& p : part_files(base)) round_failures += "  left behind: " + p + "\n";

    if (round_failures.empty()) {
      remove_all(case_dir);
    } else {
      bad_rounds++;
      failures += "round " + std::to_string(round) + " (kept in " + case_dir + "):\n" + round_failures;
    }
  }
  std::printf("cold-cache stress: %d rounds x %d launchers in %.1f s: %d failed launches, %d bad rounds\n", rounds,
              count, (GetTickCount() - started) / 1000.0, failed_launches, bad_rounds);
  EXPECT_EQ(failures, "");
}

// --- broken-off extraction ---------------------------------------------------------------

// The cache name of a launcher, learnt from one run in a scratch root.
std::string learn_cache_dir_name(const std::string& launcher, const std::string& label) {
  std::string case_dir = scratch(label);
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), case_dir);
  run_launcher(launcher, {}, env);
  std::vector<std::string> names = list_dir(base_dir_of(case_dir));
  remove_all(case_dir);
  return names.size() == 1 ? names[0] : "";
}

enum class interpreter_state { missing, empty, half, one_byte_more };

struct broken_case {
  const char* label;
  interpreter_state interpreter;
};

const broken_case broken_cases[] = {
    {"InterpreterMissing", interpreter_state::missing},
    {"InterpreterEmpty", interpreter_state::empty},
    {"InterpreterHalfWritten", interpreter_state::half},
    {"InterpreterTooLong", interpreter_state::one_byte_more},
};

void PrintTo(const broken_case& c, std::ostream* os) { *os << c.label; }

class BrokenOffExtraction : public ::testing::TestWithParam<broken_case> {};

// What a launcher killed while writing may leave: files of the wrong size under their
// final names (from a writer that wrote in place) and its own unfinished copy.
TEST_P(BrokenOffExtraction, NextRunRepairsTheCache) {
  const broken_case& c = GetParam();
  std::string launcher = probe_launcher_windowed();  // shows that a rewritten interpreter is stamped
  std::vector<cache_file> expected = expected_cache(launcher);
  ASSERT_GE(expected.size(), 4u) << "the probe launcher carries the interpreter and three libraries";
  ASSERT_EQ(subsystem_of(expected[0].bytes), 2);
  std::string dir_name = learn_cache_dir_name(launcher, std::string("broken-learn-") + c.label);
  ASSERT_FALSE(dir_name.empty());

  std::string case_dir = scratch(std::string("broken-") + c.label);
  std::string base = base_dir_of(case_dir), cache = join(base, dir_name);
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(cache.c_str(), nullptr));
  const std::string& interp = expected[0].bytes;
  switch (c.interpreter) {
    case interpreter_state::missing:
      break;
    case interpreter_state::empty:
      ASSERT_TRUE(write_file(join(cache, expected[0].name), ""));
      break;
    case interpreter_state::half:
      ASSERT_TRUE(write_file(join(cache, expected[0].name), interp.substr(0, interp.size() / 2)));
      break;
    case interpreter_state::one_byte_more:
      ASSERT_TRUE(write_file(join(cache, expected[0].name), interp + "x"));
      break;
  }
  std::string stale = expected[0].name + ".999999.part";
  ASSERT_TRUE(write_file(join(cache, stale), interp.substr(0, interp.size() / 3)));
  ASSERT_TRUE(write_file(join(cache, expected[1].name), expected[1].bytes.substr(0, expected[1].bytes.size() / 2)));
  ASSERT_TRUE(write_file(join(cache, expected[2].name + ".999998.part"), "partial"));
  // expected[2] missing; expected[3] and later complete.
  for (size_t i = 3; i < expected.size(); i++) {
    ASSERT_TRUE(write_file(join(cache, expected[i].name), expected[i].bytes));
  }

  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), case_dir);
  env_put(&env, "PROBE_EXIT", "9");
  env_put(&env, "PROBE_ACTIONS", load_actions(expected));
  launch l = run_launcher(launcher, {}, env);
  EXPECT_EQ(l.result.exit_code, 9u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  EXPECT_TRUE(same_path(module_dir(l.report), cache)) << l.report.module_path;
  EXPECT_TRUE(loaded_all(l.result.out, expected)) << l.result.out;
  EXPECT_EQ(without_parts(cache_differences(cache, expected)), "");
}

INSTANTIATE_TEST_SUITE_P(States, BrokenOffExtraction, ::testing::ValuesIn(broken_cases),
                         [](const ::testing::TestParamInfo<broken_case>& info) { return info.param.label; });

// Launchers killed at spread-out moments of a cold start; each time the next run must
// succeed from complete files. The harness kills a launcher only once the platform has
// completed its start, and only while it is still writing its files: a Wine process
// killed in the middle of its creation can be stranded, and so can the interpreter when
// the kill meets the launcher starting it; a kill after that no longer meets the
// launcher's own work.
TEST(KilledLauncher, NextRunSucceedsWithCompleteFiles) {
  const int kills = env_int("CACHE_KILLS", 16);
  std::string launcher = stress_launcher();
  std::vector<cache_file> expected = expected_cache(launcher, stress_interpreter());
  ASSERT_FALSE(expected.empty());

  // How long a whole cold start takes here, to spread the kills over its first part.
  std::string calibrate = scratch("killed-calibrate");
  DWORD t0 = GetTickCount();
  launch whole = run_launcher(launcher, {}, launcher_env(join(calibrate, "report.txt"), calibrate));
  DWORD cold_ms = GetTickCount() - t0;
  ASSERT_EQ(whole.result.exit_code, 0u) << whole.result.err;
  remove_all(calibrate);

  int killed = 0, not_killed = 0, left_parts = 0, left_incomplete = 0;
  std::string failures;
  for (int k = 0; k < kills; k++) {
    std::string case_dir = scratch("killed-" + std::to_string(k));
    std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), case_dir);
    env_put(&env, "PROBE_EXIT", "11");
    run_options options;
    options.env = env;
    // The launcher's own work is the first part of a cold start: the interpreter's start
    // and run take the rest.
    options.kill_after_ms = 1 + static_cast<unsigned>(cold_ms / 2 * k / kills);
    std::string base = base_dir_of(case_dir), why;
    // Asked with the launcher stopped: a file not yet under its final name means that it
    // has not come to the interpreter's start.
    options.kill_only_while = [&] {
      std::string cache = only_cache_dir(base, &why);
      if (cache.empty()) return true;
      for (const cache_file& f : expected)
        if (!path_exists(join(cache, f.name))) return true;
      return false;
    };
    run_result broken = run(launcher, {}, options);
    ASSERT_FALSE(broken.timed_out) << broken.err;
    if (broken.killed)
      killed++;
    else
      not_killed++;
    if (!part_files(base).empty()) left_parts++;
    std::string cache = only_cache_dir(base, &why);
    if (cache.empty() || !cache_differences(cache, expected).empty()) left_incomplete++;

    launch next = run_launcher(launcher, {}, env);
    cache = only_cache_dir(base, &why);
    std::string problem;
    if (next.result.exit_code != 11)
      problem += " exit " + std::to_string(next.result.exit_code) + " " + next.result.err;
    if (cache.empty())
      problem += " " + why;
    else
      problem += without_parts(cache_differences(cache, expected));
    if (problem.empty())
      remove_all(case_dir);
    else
      failures += "kill after " + std::to_string(options.kill_after_ms) + " ms:" + problem + "\n";
  }
  std::printf(
      "killed launchers: %d runs with kills spread over %lu ms of a %lu ms cold start, %d killed, %d not killed (done with their "
      "files first), %d left a .part file, %d left an incomplete cache\n",
      kills, static_cast<unsigned long>(cold_ms / 2), static_cast<unsigned long>(cold_ms), killed, not_killed,
      left_parts, left_incomplete);
  EXPECT_EQ(failures, "");
  // Without a kill inside the launcher's work the test would show nothing.
  EXPECT_GT(killed, 0);
}

}  // namespace
