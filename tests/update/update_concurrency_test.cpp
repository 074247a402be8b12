// Two instances of the old version update to the same new file at the same moment: one
// wins, the other also succeeds or is refused with a message, and the program's file is
// the new version whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/harness/wide.h"
#include "tests/update/update_support.h"

namespace {

TEST(ConcurrentUpdates, OneWinsAndTheProgramIsWhole) {
  constexpr int rounds = 3;
  const std::string new_version = bytes_of(fixture("v2.exe"));
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    program_place p = place_program("v1.exe", "app.exe", "round" + std::to_string(round));
    pipe_gate gates[2];
    run_result results[2];
    std::thread updaters[2];
    for (int i = 0; i < 2; i++)
      updaters[i] = std::thread([&, i] {
        results[i] = run_app(p.s, p.program, {"update-when", fixture("v2.exe"), gates[i].name()});
      });
    bool both_waiting = gates[0].wait_opened(60000) && gates[1].wait_opened(60000);
    gates[0].let_go();  // both updates begin at once
    gates[1].let_go();
    for (std::thread& t : updaters) t.join();
    ASSERT_TRUE(both_waiting) << describe(results[0]) << "; " << describe(results[1]);

    int updated = 0;
    for (const run_result& r : results) {
      std::string out = out_of(r);
      if (out.rfind("updated\n", 0) == 0) {
        updated++;
        EXPECT_EQ(r.exit_code, 0u) << describe(r);
      } else {
        EXPECT_EQ(r.exit_code, 3u) << describe(r);
        // The one reason of a refusal here: the other holds the update folder.
        EXPECT_EQ(out.rfind(utf8_of_code_page("refused: cannot update " + p.program +
                                              ": another update of it is in progress"),
                            0),
                  0u)
            << out;
        std::printf("round %d, refused: %s", round, out.substr(0, out.find('\n') + 1).c_str());
      }
      EXPECT_NE(out.find("\nv1 late-v1 data-v1\n"), std::string::npos) << "its own output: " << describe(r);
    }
    EXPECT_GE(updated, 1);
    std::printf("round %d: %d of 2 updated\n", round, updated);
    EXPECT_TRUE(bytes_of(p.program) == new_version) << "the program's file is not the new version";
    run_result next = run_app(p.s, p.program, {"version"});
    EXPECT_EQ(out_of(next), "v2\n") << describe(next);
    EXPECT_FALSE(path_exists(update_folder_beside(p.program)));
  }
}

}  // namespace
