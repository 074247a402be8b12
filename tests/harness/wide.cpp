// The wide start path and file helpers: UTF-8 strings in, UTF-16 to the system.
#include "tests/harness/wide.h"
#include "tests/harness/process_control.h"

#include <windows.h>

#include <thread>

std::wstring wide_of(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

void read_all(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) into->append(buffer, count);
  CloseHandle(pipe);
}

// The block ends with the run's tag unless it names one itself, as run()'s blocks do:
// every process a test starts can then be found when the test is over.
std::wstring block_of(const std::vector<std::string>& env) {
  std::wstring block;
  bool tagged = false;
  for (const std::string& entry : env) {
    block += wide_of(entry);
    block += L'\0';
    if (is_test_tag_entry(entry)) tagged = true;
  }
  wchar_t tag[1024];
  DWORD n = GetEnvironmentVariableW(wide_of(test_tag_name).c_str(), tag, sizeof tag / sizeof *tag);
  if (!tagged && n > 0 && n < sizeof tag / sizeof *tag) {
    block += wide_of(test_tag_name) + L"=" + std::wstring(tag, n);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

run_result run_wide(const std::string& program, const std::vector<std::string>& args,
                    const run_options& options) {
  run_result result;
  std::string line = options.command_line;
  if (line.empty()) {
    line = quote_arg(program);
    for (const std::string& arg : args) line += ' ' + quote_arg(arg);
  }
  std::wstring command = wide_of(line);
  std::wstring application = wide_of(program);
  std::wstring cwd = wide_of(options.cwd);
  std::wstring block = block_of(options.env);

  // The pipes' write ends are inheritable and this start runs alone: the tests that use
  // it start one program at a time.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return result;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE input =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  bool created = CreateProcessW(program.empty() ? nullptr : application.c_str(), command.data(), nullptr, nullptr,
                                TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &startup, &info) != 0;
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!created) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
  }
  // A job holds the whole tree, so that a timeout ends the interpreter too.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, info.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  if (job) keep_job_until_test_end(job);  // the check at the test's end closes it
  result.started = true;
  std::thread out_reader(read_all, out_read, &result.out);
  std::thread err_reader(read_all, err_read, &result.err);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);

  if (WaitForSingleObject(info.hProcess, options.timeout_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    if (job) TerminateJobObject(job, 1);
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  result.exit_code = code;
  out_reader.join();
  err_reader.join();
  CloseHandle(info.hProcess);
  return result;
}

bool wide_is_directory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool wide_exists(const std::string& path) {
  return GetFileAttributesW(wide_of(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool wide_make_dirs(const std::string& path) {
  if (wide_is_directory(path)) return true;
  size_t cut = path.find_last_of('\\');
  if (cut != std::string::npos && cut > 2 && !wide_make_dirs(path.substr(0, cut))) return false;
  return CreateDirectoryW(wide_of(path).c_str(), nullptr) || wide_is_directory(path);
}

bool wide_copy_file(const std::string& from, const std::string& to) {
  return CopyFileW(wide_of(from).c_str(), wide_of(to).c_str(), FALSE) != 0;
}

namespace {

bool attributes_of(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(wide_of(path).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

long long wide_file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes_of(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

unsigned long long wide_write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes_of(path, &data)) return 0;
  return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::string> wide_list_dir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wide_of(path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = utf8_of(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool wide_remove_all(const std::string& path) {
  std::wstring wide = wide_of(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    for (const std::string& name : wide_list_dir(path)) wide_remove_all(path + "\\" + name);
    RemoveDirectoryW(wide.c_str());
  } else {
    DeleteFileW(wide.c_str());
  }
  return !wide_exists(path);
}
