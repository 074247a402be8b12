#include "tools/qirpack/files/run_program.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/command_line.h"
#else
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

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& set_env, program_status* out,
                std::string* err) {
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
  intptr_t status = _spawnvpe(_P_WAIT, program.c_str(), argv.data(), envp.data());
  if (status == -1) {
    *err = "cannot run " + program + ": " + std::strerror(errno);
    return -1;
  }
  out->exited = true;
  out->status = static_cast<int>(status);
  return 0;
#else
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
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
