#include "tools/qirpack/files/run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tools/qirpack/files/file_io.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/command_line.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

bool same_variable(const char* entry, const std::string& name) {
#ifdef _WIN32
  return _strnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
#else
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
#endif
}

// The environment with set_env's variables in place of those of the same names.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set_env) {
  std::vector<std::string> out;
#ifdef _WIN32
  char** env = _environ;
#else
  char** env = environ;
#endif
  for (char** e = env; e && *e; e++) {
    bool replaced = false;
    for (const auto& [name, value] : set_env) replaced = replaced || same_variable(*e, name);
    if (!replaced) out.push_back(*e);
  }
  for (const auto& [name, value] : set_env) out.push_back(name + "=" + value);
  return out;
}

// Runs program as run_program does; with capture set, its standard output and error go
// to that open file and its standard input is the null device.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& set_env, std::FILE* capture,
                   program_status* out, std::string* err) {
  std::vector<std::string> env = environment_with(set_env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
#ifdef _WIN32
  // The runtime joins the vector with blanks: each argument goes quoted, so that the
  // child's own splitting gives it back.
  for (std::string& arg : all) {
    char* quoted = quote_argument(arg.c_str());
    if (!quoted) {
      *err = "cannot run " + program + ": not enough memory";
      return -1;
    }
    arg = quoted;
    free(quoted);
  }
#endif
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
#ifdef _WIN32
  // The child inherits the runtime's descriptors 0 to 2: they point at the capture for
  // the time of the start.
  int saved[3] = {-1, -1, -1};
  if (capture) {
    std::fflush(stdout);
    std::fflush(stderr);
    int null_in = _open("NUL", _O_RDONLY);
    for (int fd = 0; fd < 3; fd++) saved[fd] = _dup(fd);
    if (null_in >= 0) _dup2(null_in, 0);
    _dup2(_fileno(capture), 1);
    _dup2(_fileno(capture), 2);
    if (null_in >= 0) _close(null_in);
  }
  intptr_t status = _spawnvpe(_P_WAIT, program.c_str(), argv.data(), envp.data());
  int spawn_errno = errno;
  for (int fd = 0; fd < 3; fd++)
    if (saved[fd] >= 0) {
      _dup2(saved[fd], fd);
      _close(saved[fd]);
    }
  if (status == -1) {
    *err = "cannot run " + program + ": " + std::strerror(spawn_errno);
    return -1;
  }
  out->exited = true;
  out->status = static_cast<int>(status);
  return 0;
#else
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(capture), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(capture), 2);
  }
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *err = "cannot run " + program + ": " + std::strerror(rc);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *err = "cannot wait for " + program + ": " + std::strerror(errno);
      return -1;
    }
  }
  out->exited = WIFEXITED(status);
  out->status = out->exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return 0;
#endif
}

}  // namespace

std::string command_text(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += ' ';
    text += w.find_first_of(" \t\"'") == std::string::npos && !w.empty() ? w : "'" + w + "'";
  }
  return text;
}

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& set_env, program_status* out,
                std::string* err) {
  return spawn_and_wait(program, args, set_env, nullptr, out, err);
}

int run_program_output(const std::string& program, const std::vector<std::string>& args, program_status* out,
                       std::string* output, std::string* err) {
  std::filesystem::path dir;
  if (create_scratch_directory("qirpack-run-", &dir, err) != 0) return -1;
  std::filesystem::path file = dir / "output.txt";
  std::FILE* capture = std::fopen(path_utf8(file).c_str(), "w+b");
  int rc = -1;
  if (!capture) {
    *err = "cannot run " + program + ": cannot make a file for its output in " + path_utf8(dir);
  } else {
    rc = spawn_and_wait(program, args, {}, capture, out, err);
    output->clear();
    std::fseek(capture, 0, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) output->append(buffer, n);
    std::fclose(capture);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
