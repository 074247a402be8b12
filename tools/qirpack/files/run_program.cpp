/*
 * Runs other programs and waits for them to end. run_program leaves the child the caller's
 * standard streams. run_program_output sends the child's output and errors to a file in a fresh
 * scratch folder, reads it back and removes the folder. Both go through spawn_and_wait, which
 * builds the argument and environment arrays, using environment_with for the environment. On
 * Windows it calls _wspawnvpe, with descriptors 0 to 2 swapped around the start; elsewhere it
 * calls posix_spawnp and then waitpid. command_text formats a command for messages, and
 * find_on_path searches PATH for a file.
 */
#include "tools/qirpack/files/run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "tools/qirpack/files/file_io.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <wchar.h>

#include "launcher/command_line.h"
#include "win/text_conversion.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ, access
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using native_string = std::wstring;

// UTF-8 as the wide interfaces take it (bytes that are no UTF-8 become U+FFFD).
std::wstring wide_of(const std::string& text) {
  wchar_t* wide = wide_from(text.data(), text.size(), CP_UTF8);
  std::wstring out = wide ? wide : L"";
  std::free(wide);
  return out;
}

bool same_variable(const wchar_t* entry, const std::wstring& name) {
  // Windows variable names ignore case. The '=' test right after the name keeps "PATH" from
  // matching "PATHEXT=...".
  return _wcsnicmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == L'=';
}

// The process's environment, read wide so that no code page stands between.
std::vector<std::wstring> own_environment() {
  std::vector<std::wstring> out;
  // The block holds NUL-terminated entries and ends with an empty one, which is where the loop
  // below stops.
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1)
    if (*e != L'=') out.emplace_back(e);  // "=C:=C:\..." are the drives' current folders
  FreeEnvironmentStringsW(block);
  return out;
}
#else
using native_string = std::string;

const std::string& wide_of(const std::string& text) { return text; }

bool same_variable(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  return out;
}
#endif

// The environment with set_env's variables in place of those of the same names.
std::vector<native_string> environment_with(const std::vector<std::pair<std::string, std::string>>& set_env) {
  std::vector<native_string> out;
  for (native_string& e : own_environment()) {
    bool replaced = false;
    // Every entry whose name any set_env pair names is dropped; a name given twice in set_env is
    // appended twice below.
    for (const auto& [name, value] : set_env) replaced = replaced || same_variable(e.c_str(), wide_of(name));
    if (!replaced) out.push_back(std::move(e));
  }
  for (const auto& [name, value] : set_env) out.push_back(wide_of(name + "=" + value));
  return out;
}

// Runs program as run_program does; with capture set, its standard output and error go
// to that open file and its standard input is the null device.
int spawn_and_wait(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& set_env, std::FILE* capture,
                   program_status* out, std::string* err) {
  std::vector<native_string> env = environment_with(set_env);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
#ifdef _WIN32
  // The runtime joins the vector with blanks: each argument goes quoted, so that the
  // child's own splitting gives it back.
  std::vector<std::wstring> argv_text;
  for (const std::string& arg : all) {
    // quote_argument's result is heap text, freed after its wide copy is taken; null is treated as
    // out of memory.
    char* quoted = quote_argument(arg.c_str());
    if (!quoted) {
      *err = "cannot run " + program + ": not enough memory";
      return -1;
    }
    argv_text.push_back(wide_of(quoted));
    free(quoted);
  }
  std::vector<const wchar_t*> argv, envp;
  for (const std::wstring& a : argv_text) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  for (const std::wstring& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  // The child inherits the runtime's descriptors 0 to 2: they point at the capture for
  // the time of the start.
  int saved[3] = {-1, -1, -1};
  if (capture) {
    // Buffered output is flushed first, so that it reaches the original streams before descriptors
    // 1 and 2 point at the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    int null_in = _open("NUL", _O_RDONLY);
    for (int fd = 0; fd < 3; fd++) saved[fd] = _dup(fd);
    if (null_in >= 0) _dup2(null_in, 0);
    _dup2(_fileno(capture), 1);
    _dup2(_fileno(capture), 2);
    if (null_in >= 0) _close(null_in);
  }
  // _P_WAIT blocks until the child ends and returns its exit code, or -1 when the child could not
  // start; the p form searches PATH.
  intptr_t status = _wspawnvpe(_P_WAIT, wide_of(program).c_str(), argv.data(), envp.data());
  // errno is saved before the restoring calls can change it.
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
  std::vector<char*> argv, envp;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    // File actions take effect in the child only, so the parent's descriptors stay as they are and
    // need no restoring.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(capture), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(capture), 2);
  }
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    *err = "cannot run " + program + ": " + std::strerror(rc);
    return -1;
  }
  int status = 0;
  // A wait cut short by a signal is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *err = "cannot wait for " + program + ": " + std::strerror(errno);
      return -1;
    }
  }
  out->exited = WIFEXITED(status);
  // status then holds the exit code or, for a child ended by a signal, the signal number; exited
  // tells which one it is.
  out->status = out->exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return 0;
#endif
}

}  // namespace

std::string command_text(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += ' ';
    // A word with a blank, a tab or a quote, or an empty word, goes in single quotes: ["cc", "a
    // b", ""] gives cc 'a b' ''.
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
  fs::path dir;
  if (create_scratch_directory("qirpack-run-", &dir, err) != 0) return -1;
  fs::path file = dir / "output.txt";
#ifdef _WIN32
  std::FILE* capture = _wfopen(file.c_str(), L"w+b");
#else
  std::FILE* capture = std::fopen(file.c_str(), "w+b");
#endif
  int rc = -1;
  if (!capture) {
    *err = "cannot run " + program + ": cannot make a file for its output in " + path_utf8(dir);
  } else {
    // No set_env is passed, so the child gets this process's environment unchanged.
    rc = spawn_and_wait(program, args, {}, capture, out, err);
    output->clear();
    // The child wrote through its own copies of the descriptor, so the stream is rewound before it
    // is read.
    std::fseek(capture, 0, SEEK_SET);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) output->append(buffer, n);
    std::fclose(capture);
  }
  std::error_code ec;
  // The folder and its file are removed whether the run succeeded or not; a failed removal is
  // ignored.
  fs::remove_all(dir, ec);
  return rc;
}

fs::path find_on_path(const std::string& name) {
#ifdef _WIN32
  // The first call gives the size with the terminator, or 0 when PATH is not set. The second
  // returns the length without the terminator, which trims the string.
  std::wstring list(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
  if (list.empty()) return fs::path();
  list.resize(GetEnvironmentVariableW(L"PATH", list.data(), static_cast<DWORD>(list.size())));
  const wchar_t separator = L';';
  std::wstring file = wide_of(name);
#else
  const char* value = std::getenv("PATH");
  if (!value) return fs::path();
  std::string list = value;
  const char separator = ':';
  const std::string& file = name;
#endif
  size_t start = 0;
  // The <= lets a trailing separator give a last, empty entry: "a:" yields "a" and then "".
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == native_string::npos) end = list.size();
    native_string folder = list.substr(start, end - start);
    start = end + 1;
#ifdef _WIN32
    // Quotes around an entry are dropped and empty entries are skipped. The name is tried exactly
    // as given, with no extension added.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / fs::path(file);
#else
    // On POSIX an empty entry stands for the current directory.
    fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / fs::path(file);
#endif
    std::error_code ec;
    // is_regular_file follows links, so a link to a regular file is accepted.
    if (!fs::is_regular_file(candidate, ec)) continue;
#ifndef _WIN32
    if (access(candidate.c_str(), X_OK) != 0) continue;
#endif
    return candidate;
  }
  return fs::path();
}
