#include "tools/qirpack/files/file_io.h"

#ifdef _WIN32
#include "win/file_kind.h"
#include "win/module_path.h"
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
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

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
  if (size == 0 || length >= size) return nullptr;
  char* text = narrow_from(value.data(), length, CP_UTF8);
  if (!text) return nullptr;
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

// Opens name exclusively for writing; -1 with errno when it exists or cannot be made.
int create_exclusive(const fs::path& name, bool executable) {
#ifdef _WIN32
  (void)executable;  // Windows decides executability by the file name
  return _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0777 : 0666);
#endif
}

int current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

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
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *err = "cannot write " + path_utf8(path) + ": " + std::strerror(errno);
  return ok ? 0 : -1;
}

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
  // A hidden name in the same directory, so that the rename stays on one file system.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + base + ".qirpack-" + std::to_string(current_pid()) + "-" + std::to_string(attempt) +
                       ".tmp";
    fs::path temp = dir.empty() ? path_from_utf8(name) : dir / path_from_utf8(name);
    int fd = create_exclusive(temp, executable);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      *err = "cannot create a temporary file beside " + path_utf8(final_path) + ": " + std::strerror(errno);
      return -1;
    }
#ifdef _WIN32
    out->file = _fdopen(fd, "wb");
#else
    out->file = fdopen(fd, "wb");
#endif
    if (!out->file) {
      *err = "cannot write " + path_utf8(temp) + ": " + std::strerror(errno);
#ifdef _WIN32
      _close(fd);
      _wunlink(temp.c_str());
#else
      close(fd);
      unlink(temp.c_str());
#endif
      return -1;
    }
    out->temp_path = temp;
    return 0;
  }
  *err = "cannot find a free temporary name beside " + path_utf8(final_path);
  return -1;
}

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
}

int commit_output(staged_output* out, std::string* err) {
  bool failed = std::fflush(out->file) != 0 || std::ferror(out->file) != 0;
  failed = std::fclose(out->file) != 0 || failed;
  out->file = nullptr;
  if (failed) {
    *err = "cannot write " + path_utf8(out->temp_path) + ": " + std::strerror(errno);
    abandon_output(out);
    return -1;
  }
#ifdef _WIN32
  bool moved = MoveFileExW(out->temp_path.c_str(), out->final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  const char* reason = moved ? "" : "the file may be in use or the name a directory";
#else
  bool moved = std::rename(out->temp_path.c_str(), out->final_path.c_str()) == 0;
  const char* reason = moved ? "" : std::strerror(errno);
#endif
  if (!moved) {
    *err = "cannot rename the output to " + path_utf8(out->final_path) + ": " + reason;
    abandon_output(out);
    return -1;
  }
  out->temp_path.clear();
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
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
#endif
}
