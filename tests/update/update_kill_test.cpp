// Updates broken off by killing the interpreter at moments spread over an update's
// length: the program's name always runs, and holds the old or the new version byte for
// byte; the starts after it leave no copy beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "tests/child_control/child_support.h"
#include "tests/update/update_support.h"

namespace {

constexpr int kills = 12;

TEST(KilledUpdate, TheProgramsNameAlwaysRunsOneVersionOrTheOther) {
  const std::string old_version = bytes_of(fixture("big1.exe"));
  const std::string new_version = bytes_of(fixture("big2.exe"));
  ASSERT_NE(old_version, new_version);

  // How long an update of these files takes here, from the application's signal to the
  // return of qir.update. The kills are spread over that span and a fifth more, where the
  // application waits after its update until the kill.
  // The second of two timed updates: the first warms the system's cache of the files.
  ULONGLONG span = 0;
  for (int timing_run = 0; timing_run < 2; timing_run++) {
    program_place timing = place_program("big1.exe", "app.exe", "timing" + std::to_string(timing_run));
    pipe_gate timing_gate, done_gate;
    run_result timed;
    std::thread timed_run([&] {
      timed = run_app(timing.s, timing.program,
                      {"update-after", fixture("big2.exe"), timing_gate.name(), done_gate.name()});
    });
    bool signalled = timing_gate.wait_opened(60000);
    ULONGLONG from = GetTickCount64();
    bool done = done_gate.wait_opened(60000);
    span = GetTickCount64() - from;
    done_gate.let_go();
    timed_run.join();
    ASSERT_TRUE(signalled && done) << describe(timed);
    ASSERT_EQ(out_of(timed).rfind("updated\n", 0), 0u) << describe(timed);
  }

  // One moment at random in each of kills equal slots.
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  double slot = 1.2 * static_cast<double>(span) / kills;
  int left_old = 0, left_new = 0;
  for (int i = 0; i < kills; i++) {
    unsigned delay = static_cast<unsigned>(slot * (i + within(random)));
    SCOPED_TRACE("kill " + std::to_string(delay) + " ms after the signal");
    program_place p = place_program("big1.exe", "app.exe", "kill" + std::to_string(i));
    pipe_gate gate, after_update;
    run_options options;
    options.env = p.s.env;
    options.cwd = p.s.dir;
    options.timeout_ms = 60000;
    killed_launch k;
    run_and_kill_interpreter_after(
        p.program, {"update-after", fixture("big2.exe"), gate.name(), after_update.name()}, options,
        [&] { return gate.wait_opened(60000); }, delay, &k);
    // A run that hangs ends the test: the next ones would hang alike.
    ASSERT_FALSE(k.result.timed_out) << describe(k.result);
    EXPECT_TRUE(k.killed && k.interpreter_ended) << describe(k.result);

    std::string bytes = bytes_of(p.program);
    bool is_old = bytes == old_version, is_new = bytes == new_version;
    EXPECT_TRUE(is_old || is_new) << "the program's name holds neither version (" << bytes.size() << " bytes)";
    is_new ? left_new++ : left_old++;
    std::printf("kill %u ms after the signal: the %s version left\n", delay, is_new ? "new" : "old");
    run_result first = run_app(p.s, p.program, {"version"});
    EXPECT_EQ(out_of(first), is_new ? "big2\n" : "big1\n") << describe(first);
    run_result second = run_app(p.s, p.program, {"version"});
    EXPECT_EQ(second.exit_code, 0u) << describe(second);
    EXPECT_FALSE(path_exists(update_folder_beside(p.program)))
        << names_in(update_folder_beside(p.program)).size() << " names left in the update folder";
  }
  std::printf(
      "%d kills over the %llu ms of an update and a fifth more (seed %u): %d left the old version, %d the new\n", kills,
      static_cast<unsigned long long>(span), seed, left_old, left_new);
}

}  // namespace
