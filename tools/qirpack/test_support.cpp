/*
 * Test helpers for qirpack: they build fake launcher bytes, make per-test folders, read and write
 * files, and run programs. run_command forks, points the child's stdout and stderr at one pipe,
 * and runs argv with a PATH search. The parent reads that pipe to its end, then waits and returns
 * the exit code. run_qirpack puts the QIRPACK_EXE path in front of the arguments.
 */
#include "tools/qirpack/test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::vector<uint8_t> slot_bytes(const std::string& field) {
  // A slot is a 17-byte marker, a 15-byte field padded with spaces and two zero bytes, 34 bytes in
  // all. field must be at most 15 bytes.
  std::vector<uint8_t> slot(34, ' ');
  std::memcpy(slot.data(), "__ENV_QIR_CLEAN__", 17);
  std::memcpy(slot.data() + 17, field.data(), field.size());
  slot[32] = 0;
  slot[33] = 0;
  return slot;
}

std::vector<uint8_t> fake_launcher(int slots) {
  std::vector<uint8_t> bytes(4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  const uint32_t pe = 0x80;
  std::memcpy(&bytes[0x3c], &pe, 4);  // little-endian host, as the file format
  std::memcpy(&bytes[pe], "PE\0\0", 4);
  std::vector<uint8_t> slot = slot_bytes("");
  for (int i = 0; i < slots; ++i)
    std::memcpy(&bytes[fake_slot_offset + 0x100 * i], slot.data(), slot.size());
  return bytes;
}

fs::path fresh_test_dir(const std::string& name) {
  fs::path dir = fs::path(QIRPACK_TEST_DIR) / name;
  // Anything an earlier run left is removed, so each test starts with an empty folder.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  output->clear();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Exit code 127 reports that exec failed.
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // If fork failed, the read above saw EOF at once and this returns -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_qirpack(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{QIRPACK_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, output);
}
