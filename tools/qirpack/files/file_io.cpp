/*
 * Wraps the file operations qirpack needs on Windows and POSIX: UTF-8 path text, path kinds and
 * identities, whole-file reads and writes, scratch folders, spill files and staged outputs.
 * stage_output clears what ended packs left, guards a hidden name built from the process id and an
 * attempt number through exit_cleanup, and creates that file exclusively. The caller writes
 * out->file, then commit_output renames it over the final name or abandon_output removes it, and
 * each of them releases the guard. The guard holds one path, so one output is staged at a time;
 * spill files need no guard, because they vanish once closed.
 */
#include "tools/qirpack/files/file_io.h"

#include "tools/qirpack/archive/input_rules.h"
#include "tools/qirpack/files/exit_cleanup.h"

#ifdef _WIN32
#include "win/file_kind.h"
#include "win/module_path.h"
#include "win/system_error.h"
#include "win/text_conversion.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// u8string gives the path's text as UTF-8 (converted from the wide native form on Windows), and
// its bytes are copied unchanged into a std::string.
std::string path_utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  wchar_t* wide = wide_from(text.data(), text.size(), CP_UTF8);
  if (!wide) return fs::path();
  fs::path path(wide);
  std::free(wide);
  return path;
#else
  return fs::path(text);
#endif
}

const char* environment_utf8(const char* name) {
#ifdef _WIN32
  // Each value read is kept, in a node that never moves, for the pointer handed out.
  static std::list<std::string> values;
  wchar_t* wide_name = wide_from(name, std::strlen(name), CP_UTF8);
  if (!wide_name) return nullptr;
  DWORD size = GetEnvironmentVariableW(wide_name, nullptr, 0);
  std::wstring value(size, L'\0');
  DWORD length = size ? GetEnvironmentVariableW(wide_name, value.data(), size) : 0;
  std::free(wide_name);
  // The first call, made with no buffer, gave the size with the terminator (0 when the variable is
  // not set). The second gives the length without it, so "ab" has size 3 and length 2. A length of
  // size or more is the answer for a buffer that was too small, which happens when the value grew
  // between the calls.
  if (size == 0 || length >= size) return nullptr;
  char* text = narrow_from(value.data(), length, CP_UTF8);
  if (!text) return nullptr;
  // Each call adds a node, even for a name already read, so every pointer handed out stays valid.
  values.emplace_back(text);
  std::free(text);
  return values.back().c_str();
#else
  return std::getenv(name);
#endif
}

path_kind kind_of_path(const fs::path& path) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return path_missing;
  // This is checked before the directory bit, which a directory link carries too, so a junction is
  // reported as a link.
  if (is_link(attributes)) return path_link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return path_other;
  return path_regular;
#else
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return path_missing;
  if (S_ISLNK(st.st_mode)) return path_link;
  if (S_ISDIR(st.st_mode)) return path_directory;
  if (S_ISREG(st.st_mode)) return path_regular;
  return path_other;
#endif
}

int resolved_path(const fs::path& path, fs::path* out) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  wchar_t buffer[32768];
  DWORD n = GetFinalPathNameByHandleW(h, buffer, sizeof buffer / sizeof buffer[0], 0);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return -1;
  *out = fs::path(std::wstring(buffer, n));
  return 0;
#else
  std::error_code ec;
  *out = fs::canonical(path, ec);
  return ec ? -1 : 0;
#endif
}

file_identity identity_of(const fs::path& path) {
  file_identity id;
#ifdef _WIN32
  // Opening without FILE_FLAG_OPEN_REPARSE_POINT follows a link to its target, as stat does in the
  // POSIX branch.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    id.device = info.dwVolumeSerialNumber;
    // The 64-bit index joins the two halves: high 1 and low 5 give 0x100000005.
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.valid = true;
  }
  CloseHandle(h);
#else
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    id.device = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.valid = true;
  }
#endif
  return id;
}

int short_write_errno() {
  int runtime = errno;
#ifdef _WIN32
  DWORD system = GetLastError();
  // When the runtime reports EINVAL or nothing, a set system error is mapped to its errno instead.
  // With no system error either, the result is ENOSPC, the full-disk case.
  if (runtime == EINVAL || runtime == 0) return system != ERROR_SUCCESS ? errno_of_system_error(system) : ENOSPC;
#endif
  // Everywhere else the runtime's errno stands, and 0 becomes EIO so that the message never names
  // success.
  return runtime ? runtime : EIO;
}

bool process_is_running(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // OpenProcess fails with ERROR_INVALID_PARAMETER when no process has the id. Any other failure,
  // such as a refused access, counts as running.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
#else
  // Signal 0 only probes for the process, and EPERM means it exists but may not be signalled. pid
  // must be positive, because kill with 0 or a negative id addresses process groups.
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
#endif
}

int open_descriptor_for_reading(const fs::path& path) {
#ifdef _WIN32
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// A short fread means either the end of the file or an error, and ferror tells them apart after
// the loop. On a read error *bytes keeps the part that was read before it.
int read_whole_file(const fs::path& path, std::vector<uint8_t>* bytes, std::string* err) {
  bytes->clear();
  std::FILE* f = open_for_reading(path);
  if (!f) {
    *err = "cannot open " + path_utf8(path) + ": " + std::strerror(errno);
    return -1;
  }
  uint8_t chunk[65536];
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    bytes->insert(bytes->end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *err = "cannot read " + path_utf8(path);
    return -1;
  }
  return 0;
}

namespace {

#ifndef _WIN32
// Opens name exclusively for writing; -1 with errno when it exists or cannot be made.
int create_exclusive(const fs::path& name, bool executable) {
  // With O_CREAT and O_EXCL the call fails with EEXIST whenever the name exists, even as a
  // dangling symbolic link. The mode is reduced by the umask.
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
}
#endif

int current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// The temporary file's name in dir for an output named base, attempt n.
fs::path temporary_path(const fs::path& dir, const std::string& base, int attempt) {
  fs::path name = path_from_utf8(temporary_name(base, current_pid(), attempt));
  return dir.empty() ? name : dir / name;
}

// Removes what packs of the same output that no longer run left in dir: a pack ended by
// SIGKILL, TerminateProcess or a power cut could not remove its temporary file itself.
void reclaim_leftovers(const fs::path& dir, const std::string& base) {
  std::error_code ec;
  // For base "app.exe" the lead is ".app.exe.qirpack-". It keeps other outputs' files out before
  // is_temporary_name reads the owner's process id.
  std::string lead = "." + base + ".qirpack-";
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    long pid = 0;
    // A file of this process's own id is an earlier process's too: this one has made none yet.
    if (!name.starts_with(lead) || !is_temporary_name(name, &pid)) continue;
    // Files of a running process other than this one are kept; those of an ended process, or with
    // this process's id, are removed.
    if (pid != current_pid() && process_is_running(pid)) continue;
    // kind_of_path does not follow links, so only regular files are removed, and a link with such
    // a name is left alone.
    if (kind_of_path(it->path()) != path_regular) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// Creates name exclusively for writing (Windows: with delete sharing, so that the file can
// be removed while it is open), as a stdio stream. nullptr with errno set; EEXIST when it
// exists.
std::FILE* create_staged(const fs::path& name, bool executable) {
#ifdef _WIN32
  (void)executable;  // Windows decides executability by the file name
  // CREATE_NEW fails when the name exists. The share mode allows readers and deletion but no
  // second writer, and the delete sharing lets exit_cleanup's DeleteFileW mark the file while it
  // is open.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                              ? EACCES
            : error == ERROR_PATH_NOT_FOUND                             ? ENOENT
                                                                        : EIO;
    return nullptr;
  }
  // On success the descriptor owns the handle; on failure the handle is still this code's to
  // close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(name.c_str());
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (!f) {
    _close(fd);
    DeleteFileW(name.c_str());
  }
  return f;
#else
  int fd = create_exclusive(name, executable);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "wb");
  if (!f) {
    int saved = errno;
    close(fd);
    unlink(name.c_str());
    errno = saved;
  }
  return f;
#endif
}

}  // namespace

std::FILE* open_spill_file(const fs::path& beside, std::string* err) {
  fs::path dir = beside.parent_path();
  std::string base = path_utf8(beside.filename()) + ".spill";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path name = temporary_path(dir, base, attempt);
#ifdef _WIN32
    // Share mode 0 lets no other open succeed, and FILE_FLAG_DELETE_ON_CLOSE removes the file when
    // its last handle closes, including at the process's end.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A name in use moves on to the next of the 100 attempts; any other error ends the search.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *err = "cannot create a scratch file beside " + path_utf8(beside) + ": error " + std::to_string(GetLastError());
      return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
    if (!f) {
      if (fd >= 0)
        _close(fd);
      else
        CloseHandle(h);
      *err = "cannot open a scratch file beside " + path_utf8(beside);
    }
    return f;
#else
    // No signal between the file's making and its unlinking, which would leave it.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int saved = errno;
    // The name is unlinked at once. The open descriptor still reaches the data, and the storage is
    // freed when the last descriptor closes, however the process ends.
    if (fd >= 0) unlink(name.c_str());
    // A signal that arrived in the meantime is delivered here, once the name is already gone.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
      if (saved == EEXIST) continue;
      *err = "cannot create a scratch file beside " + path_utf8(beside) + ": " + std::strerror(saved);
      return nullptr;
    }
    std::FILE* f = fdopen(fd, "w+b");
    if (!f) {
      *err = "cannot open a scratch file beside " + path_utf8(beside) + ": " + std::strerror(errno);
      close(fd);
    }
    return f;
#endif
  }
  *err = "cannot find a free scratch file name beside " + path_utf8(beside);
  return nullptr;
}

int write_whole_file(const fs::path& path, std::string_view bytes, std::string* err) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
  if (!f) {
    *err = "cannot create " + path_utf8(path) + ": " + std::strerror(errno);
    return -1;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is evaluated before ok, so the stream is closed even after a short write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *err = "cannot write " + path_utf8(path) + ": " + std::strerror(errno);
  return ok ? 0 : -1;
}

// Names are the prefix, the process id, a dash and the attempt number, e.g. "qirpack-run-4242-0".
// create_directory returns false without an error when the name exists, and the loop moves on. Any
// error ends the loop.
int create_scratch_directory(const std::string& prefix, fs::path* out, std::string* err) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    *err = "no temporary directory: " + ec.message();
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = base / (prefix + std::to_string(current_pid()) + "-" + std::to_string(attempt));
    if (fs::create_directory(dir, ec)) {
      *out = dir;
      return 0;
    }
    if (ec) break;
  }
  *err = "cannot create a folder in " + path_utf8(base) + (ec ? ": " + ec.message() : "");
  return -1;
}

int stage_output(const fs::path& final_path, bool executable, staged_output* out, std::string* err) {
  out->final_path = final_path;
  out->file = nullptr;
  fs::path dir = final_path.parent_path();
  std::string base = path_utf8(final_path.filename());
  // Leftovers are cleared first, so the names they held are free for the attempts below.
  reclaim_leftovers(dir, base);
  // A hidden name in the same directory, so that the rename stays on one file system.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = temporary_path(dir, base, attempt);
    // Guarded before it exists: a signal in between removes nothing and ends the process
    // before the file is made, one after it removes the file.
    guard_staged_file(temp);
    std::FILE* f = create_staged(temp, executable);
    if (!f) {
      release_staged_file();
      // EEXIST, for instance a name that a running pack of the same output holds, moves on to the
      // next attempt.
      if (errno == EEXIST) continue;
      *err = "cannot create a temporary file beside " + path_utf8(final_path) + ": " + std::strerror(errno);
      return -1;
    }
    out->file = f;
    out->temp_path = temp;
    return 0;
  }
  *err = "cannot find a free temporary name beside " + path_utf8(final_path);
  return -1;
}

// Each step checks its field first, so this works after a failed stage, and a second call only
// releases the guard again.
void abandon_output(staged_output* out) {
  if (out->file) {
    std::fclose(out->file);
    out->file = nullptr;
  }
  if (!out->temp_path.empty()) {
    std::error_code ec;
    fs::remove(out->temp_path, ec);
    out->temp_path.clear();
  }
  release_staged_file();
}

int commit_output(staged_output* out, std::string* err) {
  // errno is cleared so that short_write_errno sees only what the flush, ferror or close below
  // set.
  errno = 0;
  bool failed = std::fflush(out->file) != 0 || std::ferror(out->file) != 0;
  int error = failed ? short_write_errno() : 0;
  // The close runs even after a failed flush, but its error only counts when nothing failed before
  // it. The file is closed before the rename, so every byte is in it when it takes the final name.
  if (std::fclose(out->file) != 0 && !failed) {
    failed = true;
    error = short_write_errno();
  }
  out->file = nullptr;
  if (failed) {
    *err = "cannot write " + path_utf8(out->temp_path) + ": " + std::strerror(error);
    abandon_output(out);
    return -1;
  }
#ifdef _WIN32
  // MOVEFILE_REPLACE_EXISTING lets the move replace an existing file of the final name.
  bool moved = MoveFileExW(out->temp_path.c_str(), out->final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const char* reason = moved ? "" : "the file may be in use or the name a directory";
#else
  // rename replaces the final name in one step, since the temporary file sits in the same folder.
  bool moved = std::rename(out->temp_path.c_str(), out->final_path.c_str()) == 0;
  const char* reason = moved ? "" : std::strerror(errno);
#endif
  if (!moved) {
    *err = "cannot rename the output to " + path_utf8(out->final_path) + ": " + reason;
    abandon_output(out);
    return -1;
  }
  // The path is cleared before the release, so a later abandon_output cannot remove the file that
  // now has its final name.
  out->temp_path.clear();
  release_staged_file();
  return 0;
}

fs::path own_program_path() {
#ifdef _WIN32
  wchar_t* own = module_path_wide();
  if (!own) return fs::path();
  fs::path self(own);
  std::free(own);
  return self;
#else
  std::error_code ec;
  // The path is read from /proc/self/exe, which exists on Linux; where that link is absent, the
  // path is empty.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
#endif
}
