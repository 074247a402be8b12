// qir.update end to end under Wine: an update applied and run at the next start, the
// instances of the old version that go on running, the refusals that change nothing,
// the tidying of the old copies by later starts, and a broken-off update put right.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/harness/wide.h"
#include "tests/update/update_support.h"
#include "win/handle.h"

namespace {

// The cache directories under the run's temp root.
std::vector<std::string> caches_of(const scratch& s) {
  std::vector<std::string> caches;
  for (const std::string& base : names_in(s.tmpdir))
    for (const std::string& name : names_in(s.tmpdir + "\\" + base)) caches.push_back(name);
  return caches;
}

// An update applied: the updating instance goes on with its own files, the program's
// file holds the new version byte for byte, and the next start runs it, removes the old
// copy and, a cold start, prunes the old version's cache.
void expect_applied(const program_place& p, const std::string& runner, std::vector<std::string> program_args,
                    const std::string& new_fixture, const std::string& old_version, const std::string& new_version) {
  std::vector<std::string> args = program_args;
  args.insert(args.end(), {"update", fixture(new_fixture)});
  run_result updated = run_app(p.s, runner, args);
  EXPECT_EQ(updated.exit_code, 0u) << describe(updated);
  EXPECT_EQ(out_of(updated), "updated\n" + old_version + " late-" + old_version + " data-" + old_version + "\n");
  std::string keyed = program_args.empty() ? p.program : p.folder + "\\" + program_args[0];
  EXPECT_TRUE(bytes_of(keyed) == bytes_of(fixture(new_fixture))) << keyed << " is not " << new_fixture;
  std::vector<std::string> old_caches = caches_of(p.s);
  EXPECT_EQ(old_caches.size(), 1u);

  std::vector<std::string> version_args = program_args;
  version_args.push_back("version");
  run_result next = run_app(p.s, runner, version_args);
  EXPECT_EQ(next.exit_code, 0u) << describe(next);
  EXPECT_EQ(out_of(next), new_version + "\n");
  EXPECT_FALSE(path_exists(update_folder_beside(keyed))) << "the old copy is still there after a further start";
  std::vector<std::string> new_caches = caches_of(p.s);
  EXPECT_EQ(new_caches.size(), 1u);
  EXPECT_NE(new_caches, old_caches) << "the old version's cache is left";
}

TEST(UpdateApplied, NextStartOfAPackedExecutableRunsTheNewVersion) {
  program_place p = place_program("v1.exe");
  expect_applied(p, p.program, {}, "v2.exe", "v1", "v2");
  EXPECT_EQ(names_in(p.folder), std::vector<std::string>{"app.exe"});
}

TEST(UpdateApplied, ArchiveRunThroughQirlIsReplacedAndQirlIsNot) {
  // Named relatively, as a user types it, from the program's folder.
  program_place p = place_program("v1.qir", "app.qir");
  copy_file(fixture("qirl.exe"), p.folder + "\\qirl.exe");
  p.s.dir = p.folder;
  expect_applied(p, p.folder + "\\qirl.exe", {"app.qir"}, "v2.qir", "v1", "v2");
  EXPECT_TRUE(bytes_of(p.folder + "\\qirl.exe") == bytes_of(fixture("qirl.exe")));
  EXPECT_EQ(names_in(p.folder), (std::vector<std::string>{"app.qir", "qirl.exe"}));
}

TEST(UpdateApplied, SignedProgramTakesASignedNewVersion) {
  program_place p = place_program("signed-v1.exe");
  expect_applied(p, p.program, {}, "signed-v2.exe", "v1", "v2");
}

TEST(UpdateApplied, AReadOnlyProgramFileIsReplaced) {
  program_place p = place_program("v1.exe");
  SetFileAttributesA(p.program.c_str(), FILE_ATTRIBUTE_READONLY);
  expect_applied(p, p.program, {}, "v2.exe", "v1", "v2");
}

// Another instance of the old version, started before the update and running while it
// happens and after, ends normally with its own output: its modules and data come from
// its own file, renamed aside. The old copy stays while it runs and goes at the first
// start after it has ended.
TEST(UpdateWhileRunning, TheOldInstanceEndsWithItsOwnOutput) {
  program_place p = place_program("v1.exe");
  pipe_gate gate;
  run_result held, updated, first;
  std::vector<std::string> copies;
  std::thread holder([&] { held = run_app(p.s, p.program, {"hold", gate.name()}); });
  // What happens while the holder runs is looked at once it has ended: no failure leaves
  // it running.
  bool holding = gate.wait_opened(60000);
  if (holding) {
    updated = run_app(p.s, p.program, {"update", fixture("v2.exe")});
    first = run_app(p.s, p.program, {"version"});
    copies = names_in(update_folder_beside(p.program));
  }
  gate.let_go();
  holder.join();
  ASSERT_TRUE(holding) << "the holding instance did not start: " << describe(held);
  EXPECT_EQ(updated.exit_code, 0u) << describe(updated);
  EXPECT_EQ(out_of(first), "v2\n") << describe(first);
  EXPECT_EQ(copies.size(), 1u) << "the copy the holder runs from, alone, while it runs";
  EXPECT_TRUE(copies.size() == 1 && copies[0].substr(0, 4) == "old-");
  EXPECT_EQ(held.exit_code, 0u) << describe(held);
  EXPECT_EQ(out_of(held), "v1 late-v1 data-v1\n");

  run_result second = run_app(p.s, p.program, {"version"});
  EXPECT_EQ(out_of(second), "v2\n") << describe(second);
  EXPECT_FALSE(path_exists(update_folder_beside(p.program)));
  EXPECT_EQ(names_in(p.folder), std::vector<std::string>{"app.exe"});
}

// Refused: the message names the file (named) and the reason, the program's file is byte
// for byte what it was, nothing is new in its folder, and it still runs. The folder is
// looked at as soon as qir.update has returned, while the refused instance still runs:
// its launcher's tidying afterwards must not be what leaves the folder clean.
void expect_refused(const program_place& p, const std::string& new_file, const std::string& expected,
                    const std::string& named) {
  std::string before = bytes_of(p.program);
  std::vector<std::string> names = names_in(p.folder);
  pipe_gate started, returned;
  run_result refused;
  std::thread updater([&] {
    refused = run_app(p.s, p.program, {"update-after", new_file, started.name(), returned.name()});
  });
  bool has_returned = returned.wait_opened(60000);
  std::vector<std::string> names_then = names_in(p.folder);
  bool unchanged_then = bytes_of(p.program) == before;
  returned.let_go();
  updater.join();
  ASSERT_TRUE(has_returned) << describe(refused);
  EXPECT_EQ(names_then, names) << "beside the program as qir.update returned";
  EXPECT_TRUE(unchanged_then) << "the program's file changed";
  EXPECT_EQ(refused.exit_code, 3u) << describe(refused);
  std::string out = out_of(refused);
  EXPECT_EQ(out.rfind("refused: ", 0), 0u) << out;
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // The program prints in UTF-8, the tests spell paths in their code page.
  EXPECT_NE(out.find(utf8_of_code_page(named)), std::string::npos) << "the message must name " << named << ": " << out;
  EXPECT_TRUE(bytes_of(p.program) == before) << "the program's file changed";
  EXPECT_EQ(names_in(p.folder), names);
  run_result still = run_app(p.s, p.program, {"version"});
  EXPECT_EQ(out_of(still), "v1\n") << describe(still);
  EXPECT_EQ(names_in(p.folder), names);
}

TEST(UpdateRefused, NewFilesThatAreNotAWholeNewVersion) {
  struct {
    const char* what;
    const char* program;   // fixture placed as the program
    const char* new_file;  // fixture given to qir.update; "" a file that is not there, "=" the program itself
    const char* expected;  // part of the message
  } cases[] = {
      {"truncated new file", "v1.exe", "truncated-v2.exe", "carries no archive trailer"},
      {"plain Windows program", "v1.exe", "plain.exe", "carries no archive trailer"},
      {"an archive for a packed executable", "v1.exe", "v2.qir", "is not a Windows program"},
      {"missing new file", "v1.exe", "", "cannot open"},
      {"unsigned new file over a signed program", "signed-v1.exe", "v2.exe", "is not signed, while"},
      {"signature that does not verify", "signed-v1.exe", "tampered-v2.exe", "does not verify: error 0x80096010"},
      {"the program's own file", "v1.exe", "=", "is the program's own file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program_place p = place_program(c.program, "app.exe", "case" + std::to_string(n++));
    std::string new_file = std::string(c.new_file) == "=" ? p.program
                           : *c.new_file                  ? fixture(c.new_file)
                                                          : p.s.dir + "\\nowhere\\new.exe";
    expect_refused(p, new_file, c.expected, new_file);
  }
}

// Another program holds the program's file open without letting it be renamed (an
// editor, a scanner): the update fails at its second step, renaming the program aside,
// and removes the copy it has made.
TEST(UpdateRefused, ProgramHeldWithoutDeleteSharing) {
  program_place p = place_program("v1.exe");
  owned_handle held(CreateFileA(p.program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held) << GetLastError();
  expect_refused(p, fixture("v2.exe"), "cannot rename it aside to ", p.program);
}

TEST(UpdateRefused, FolderTheUserCannotWriteTo) {
  program_place p;
  p.s = make_scratch();
  p.folder = fixture("readonly");
  p.program = p.folder + "\\app.exe";
  if (!path_exists(p.program)) GTEST_SKIP() << "no read-only folder: tests/update/with_readonly.sh makes one as root";
  ASSERT_FALSE(write_file(p.folder + "\\probe", "x")) << p.folder << " is writable";
  expect_refused(p, fixture("v2.exe"), "its folder is not writable", p.program);
}

// A start that finds the program's name free while a new copy waits in the update folder
// (an update ended between renaming the program aside and moving the new version in)
// puts the latest old copy back. A name free without a new copy (the user removed the
// program) stays free. Either way the copies that nothing uses go, and the folder.
TEST(BrokenOffUpdate, AStartPutsTheOriginalBack) {
  struct {
    const char* what;
    bool with_new_copy;
  } cases[] = {{"between the renames", true}, {"program removed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    program_place p = place_program("qirl.exe", "qirl.exe", c.with_new_copy ? "broken" : "removed");
    std::string folder = p.folder + "\\.app.qir.update";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    copy_file(fixture("v2.qir"), folder + "\\old-0000000000000001-00000001-0000");
    copy_file(fixture("v1.qir"), folder + "\\old-0000000000000002-00000001-0000");
    if (c.with_new_copy) copy_file(fixture("v2.qir"), folder + "\\new-0000000000000002-00000001-0001");
    p.s.dir = p.folder;
    run_result broken = run_app(p.s, p.program, {"app.qir", "version"});
    EXPECT_EQ(broken.exit_code, 1u) << describe(broken);
    EXPECT_FALSE(path_exists(folder)) << names_in(folder).size() << " names left";
    if (!c.with_new_copy) {
      EXPECT_EQ(names_in(p.folder), std::vector<std::string>{"qirl.exe"});
      continue;
    }
    EXPECT_TRUE(bytes_of(p.folder + "\\app.qir") == bytes_of(fixture("v1.qir"))) << "not the latest old copy";
    run_result next = run_app(p.s, p.program, {"app.qir", "version"});
    EXPECT_EQ(out_of(next), "v1\n") << describe(next);
  }
}

// A .qir program takes no Windows program: its new version is an archive too.
TEST(UpdateRefused, PackedExecutableForAnArchive) {
  program_place p = place_program("v1.qir", "app.qir");
  std::string qirl = p.folder + "\\qirl.exe";
  copy_file(fixture("qirl.exe"), qirl);
  std::string before = bytes_of(p.program);
  run_result refused = run_app(p.s, qirl, {p.program, "update", fixture("v2.exe")});
  EXPECT_EQ(refused.exit_code, 3u) << describe(refused);
  EXPECT_NE(out_of(refused).find(utf8_of_code_page(fixture("v2.exe") + " is a Windows program, not a .qir archive")),
            std::string::npos)
      << describe(refused);
  EXPECT_TRUE(bytes_of(p.program) == before);
  EXPECT_EQ(names_in(p.folder), (std::vector<std::string>{"app.qir", "qirl.exe"}));
}

}  // namespace
