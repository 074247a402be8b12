// A 200 MB pack as a user meets it: on a terminal it shows its progress, on a pipe it
// does not, and ended by SIGTERM or SIGINT at any moment it leaves nothing behind and
// the previous output as it was.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Half of it random, half of it text, in one folder with its script.
fs::path make_big_app(const fs::path& dir) {
  fs::path app = dir / "app";
  write_text(app / "main.lua", "print(qir and 'packed' or 'plain')\n");
  std::vector<uint8_t> random(100'000'000);
  std::mt19937_64 rng(11);
  for (size_t i = 0; i + 8 <= random.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&random[i], &v, 8);
  }
  write_bytes(app / "random.bin", random);
  // A megabyte of log lines, then copies of it that differ in one number each.
  std::string block;
  for (int i = 0; block.size() < 1'000'000; i++)
    block += "line " + std::to_string(i) + " of a log that repeats itself with changes " + std::to_string(i % 997) +
             "\n";
  std::string text;
  text.reserve(100 * block.size());
  for (int copy = 0; copy < 100; copy++) text += "block " + std::to_string(copy) + "\n" + block;
  write_text(app / "log.txt", text);
  return app;
}

std::vector<std::string> pack_args(const fs::path& dir) {
  return {QIRPACK_EXE, "--archive", "-o", (dir / "out/app.qir").string(), (dir / "app").string()};
}

std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs the pack with a terminal for its streams; what it wrote there, and its status.
int pack_on_terminal(const fs::path& dir, std::string* output) {
  std::vector<std::string> args = pack_args(dir);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(args[0].c_str(), argv_of(args).data());
    _exit(127);
  }
  if (pid < 0) return -1;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(KilledPack, ProgressOnATerminalOnlyAndNothingLeftWhenKilled) {
  fs::path dir = fresh_test_dir("killed_pack");
  make_big_app(dir);
  fs::create_directories(dir / "out");

  auto started = std::chrono::steady_clock::now();
  std::string terminal;
  ASSERT_EQ(pack_on_terminal(dir, &terminal), 0) << terminal;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_NE(terminal.find("\rqirpack: "), std::string::npos) << seconds << " s: " << terminal;
  EXPECT_NE(terminal.find(" files, "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("out/app.qir: 3 files"), std::string::npos) << terminal;
  std::string piped;
  ASSERT_EQ(run_command(pack_args(dir), &piped), 0) << piped;
  EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;
  fs::copy_file(dir / "out/app.qir", dir / "previous.qir");

  // Moments anywhere in the pack: the search, the staging, the writing, the rename.
  std::random_device seed_source;
  unsigned seed = seed_source();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> moment(0.0, seconds);
  for (int round = 0; round < 20; round++) {
    int sig = round % 2 ? SIGINT : SIGTERM;
    double after = moment(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " + strsignal(sig) +
                 " after " + std::to_string(after) + " s");
    std::vector<std::string> args = pack_args(dir);
    pid_t pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execv(args[0].c_str(), argv_of(args).data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    bool ended_by_signal = WIFSIGNALED(status) && WTERMSIG(status) == sig;
    bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ended_by_signal || finished) << status;
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"app.qir"});
    EXPECT_EQ(names_in(dir / "app"), (std::vector<std::string>{"log.txt", "main.lua", "random.bin"}));
    // The output is replaced whole or not at all, and packing the same input gives the
    // same bytes.
    std::string compared;
    EXPECT_EQ(run_command({"cmp", (dir / "previous.qir").string(), (dir / "out/app.qir").string()}, &compared), 0)
        << compared;
  }
  fs::remove_all(dir);  // 300 MB of the build tree
}

}  // namespace
