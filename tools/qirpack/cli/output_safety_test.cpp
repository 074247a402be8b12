// The built qirpack never destroys an input and leaves nothing behind: an output that is
// an input is refused before anything is written, and the temporary file goes on every
// way out that a process can see (a failed allocation, a full disk, a later pack after
// a kill it could not see).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// The entries unzip lists, without its warning about a launcher in front.
std::string archive_names(const fs::path& file) {
  std::string out, err;
  run_command_in({}, {"unzip", "-Z1", file.string()}, &out, &err);
  return out;
}

TEST(OutputSafety, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  fs::path dir = fresh_test_dir("safety_inputs");
  write_bytes(dir / "qirl.exe", fake_launcher());
  write_text(dir / "main.lua", "print 'the user source'\n");
  write_text(dir / "app/main.lua", "print 'app'\n");
  fs::create_symlink("main.lua", dir / "main-link.lua");
  fs::create_directories(dir / "out");
  // Not a device of the machine's own: a qirpack that replaced it would break /dev for all.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string launcher = (dir / "qirl.exe").string();
  struct refuse_case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  const refuse_case cases[] = {
      {"the output is the script", {"-o", "main.lua", "main.lua"}, "output main.lua is the input main.lua"},
      {"the output is a link to the script", {"-o", "main-link.lua", "main.lua"}, "is the input main.lua"},
      {"the output is in the input folder", {"-o", "app/app.exe", "app"}, "lies inside the input folder app"},
      {"the current folder", {"-o", "app.exe", "."}, "--exclude 'app.exe'"},
      {"a pipe", {"-o", "pipe", "main.lua"}, "is a device, pipe or socket"},
      {"a folder", {"-o", "out", "main.lua"}, "output out is a directory"},
  };
  for (const refuse_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--launcher", launcher});
    std::string out;
    EXPECT_EQ(run_qirpack_in(dir, args, &out, nullptr), 2) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"app", "main-link.lua", "main.lua", "out", "pipe", "qirl.exe"}));
    EXPECT_EQ(names_in(dir / "app"), std::vector<std::string>{"main.lua"});
    std::vector<uint8_t> source = read_bytes(dir / "main.lua");
    EXPECT_EQ(std::string(source.begin(), source.end()), "print 'the user source'\n");
  }
  struct stat st;
  ASSERT_EQ(stat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Left out by a pattern, the output may stand in the folder: a second pack does not pack
  // the first one's output.
  std::string out;
  ASSERT_EQ(run_qirpack_in(dir, {"--launcher", launcher, "-o", "app/app.exe", "--exclude", "*.exe", "app"}, &out,
                           nullptr),
            0)
      << out;
  ASSERT_EQ(run_qirpack_in(dir, {"--launcher", launcher, "-o", "app/app.exe", "--exclude", "*.exe", "app"}, &out,
                           nullptr),
            0)
      << out;
  EXPECT_EQ(archive_names(dir / "app/app.exe"), "main.lua\n");
  EXPECT_NE(out.find("  left out of folder inputs: 1 by --exclude"), std::string::npos) << out;
}

// Whatever the memory limit, a pack ends with its output or with a message, never with an
// abort that leaves its temporary file: some of the limits tried run out after the
// output is staged (the 7 MB file is read and deflated in memory once it is).
TEST(OutputSafety, NothingIsLeftWhenMemoryRunsOut) {
  fs::path dir = fresh_test_dir("safety_memory");
  write_text(dir / "app/main.lua", "print(1)\n");
  write_bytes(dir / "app/data.bin", random_bytes(7'000'000, 3));
  fs::create_directories(dir / "out");
  size_t out_of_memory = 0, packed = 0;
  for (int megabytes = 8; megabytes <= 48; megabytes += 2) {
    SCOPED_TRACE(megabytes);
    std::string limit = "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"";
    std::string out;
    int rc = run_command_in(dir, {"sh", "-c", limit, QIRPACK_EXE, "--archive", "-o", "out/app.qir", "app"}, &out,
                            nullptr);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc << " " << out;
    if (rc == 1) {
      EXPECT_NE(out.find("qirpack: out of memory"), std::string::npos) << out;
      EXPECT_TRUE(fs::is_empty(dir / "out")) << names_in(dir / "out")[0];
      out_of_memory++;
    } else {
      EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"app.qir"});
      fs::remove(dir / "out/app.qir");
      packed++;
    }
  }
  EXPECT_GT(out_of_memory, 0u);
  EXPECT_GT(packed, 0u);
}

// A mounted file system of 1 MB, as a full disk: the message is the system's, and the
// temporary file goes.
TEST(OutputSafety, AFullDiskIsSaidAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  fs::path dir = fresh_test_dir("safety_full");
  write_text(dir / "app/main.lua", "print(1)\n");
  write_bytes(dir / "app/data.bin", random_bytes(3'000'000, 4));
  write_bytes(dir / "qirl.exe", fake_launcher());
  fs::path small = dir / "small";
  fs::create_directories(small);
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  struct unmount_at_end {
    fs::path at;
    ~unmount_at_end() { umount(at.c_str()); }
  } unmount{small};
  for (bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "--archive" : "executable");
    std::vector<std::string> args = {"-o", (small / (archive ? "app.qir" : "app.exe")).string(), "app"};
    if (archive) args.insert(args.begin(), "--archive");
    if (!archive) args.insert(args.begin(), {"--launcher", (dir / "qirl.exe").string()});
    std::string out;
    EXPECT_EQ(run_qirpack_in(dir, args, &out, nullptr), 1) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_EQ(out.find("archive too large"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(small));
  }
}

// A pack ended by SIGKILL (or a power cut) cannot remove its temporary file; the next pack
// of the same output does, when the process that wrote it is gone, and a folder input
// never packs one.
TEST(OutputSafety, AKilledPacksLeftoverGoesWithTheNextPack) {
  fs::path dir = fresh_test_dir("safety_leftover");
  write_text(dir / "app/main.lua", "print(1)\n");
  fs::create_directories(dir / "out");
  // No process has a number this high; process 1 always runs.
  write_text(dir / "out/.app.qir.qirpack-2147483646-0.tmp", "killed");
  write_text(dir / "out/.app.qir.qirpack-1-0.tmp", "running");
  write_text(dir / "out/.other.qir.qirpack-2147483646-0.tmp", "another output's");
  write_text(dir / "app/.app.qir.qirpack-2147483646-0.tmp", "left in the input");
  std::string out;
  ASSERT_EQ(run_qirpack_in(dir, {"--archive", "-o", "out/app.qir", "app"}, &out, nullptr), 0) << out;
  EXPECT_EQ(names_in(dir / "out"),
            (std::vector<std::string>{".app.qir.qirpack-1-0.tmp", ".other.qir.qirpack-2147483646-0.tmp", "app.qir"}));
  EXPECT_EQ(archive_names(dir / "out/app.qir"), "main.lua\n");
  EXPECT_NE(out.find("out/app.qir: 1 file, 0 native modules, cache name "), std::string::npos) << out;
  EXPECT_NE(out.find("left out of folder inputs: 1 temporary file of qirpack"), std::string::npos) << out;
}

// A file beyond what is read in memory is streamed: packed as a small one would be.
TEST(OutputSafety, LargeFilesAreStreamedIntoTheSameArchive) {
  fs::path dir = fresh_test_dir("safety_stream");
  write_text(dir / "app/main.lua", "print(1)\n");
  std::vector<uint8_t> big = random_bytes(12'000'000, 5);
  std::string text;
  while (text.size() < 12'000'000)
    text += "a compressible line of the data file " + std::to_string(text.size() % 97) + "\n";
  text.resize(12'000'000);
  big.insert(big.end(), text.begin(), text.end());
  write_bytes(dir / "app/big.bin", big);
  write_bytes(dir / "app/random.bin", random_bytes(9'000'000, 6));
  std::string out;
  ASSERT_EQ(run_qirpack_in(dir, {"--archive", "-o", "app.qir", "app"}, &out, nullptr), 0) << out;
  ASSERT_EQ(run_command({"unzip", "-tq", (dir / "app.qir").string()}, &out), 0) << out;
  ASSERT_EQ(run_command({"unzip", "-v", (dir / "app.qir").string()}, &out), 0) << out;
  EXPECT_NE(out.find("24000000  Defl:"), std::string::npos) << out;  // deflated, thanks to its text
  EXPECT_NE(out.find(" 9000000  Stored  9000000"), std::string::npos) << out;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"app", "app.qir"}));
}

}  // namespace
