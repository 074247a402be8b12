// Starting programs with an exact environment block and collecting what they print.
#include "tests/harness/harness.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

namespace {

// Pipes are created inheritable: two starts at once would hand each child the other's
// pipe ends and keep those pipes open, so one start at a time.
std::mutex start_mutex;

struct child {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  ULONGLONG started_at = 0;
  unsigned timeout_ms = 0;
  std::thread out_reader;
  std::thread err_reader;
  run_result result;
};

void read_all(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) into->append(buffer, count);
  CloseHandle(pipe);
}

std::string block_of(const std::vector<std::string>& env) {
  std::string block;
  for (const std::string& entry : env) {
    block += entry;
    block += '\0';
  }
  if (env.empty()) block += '\0';
  block += '\0';
  return block;
}

std::string command_line_of(const std::string& program, const std::vector<std::string>& args,
                            const run_options& options) {
  if (!options.command_line.empty()) return options.command_line;
  std::string line = quote_arg(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quote_arg(arg);
  }
  return line;
}

void start(child* c, const std::string& program, const std::vector<std::string>& args,
           const run_options& options, const std::function<void(unsigned long)>& before_start) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  PROCESS_INFORMATION info{};
  std::string command = command_line_of(program, args, options);
  std::string block = block_of(options.env);
  bool created = false;
  {
    std::lock_guard<std::mutex> lock(start_mutex);
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
      CloseHandle(out_read);
      CloseHandle(out_write);
      return;
    }
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // With an application name, the command line's first word is only argv[0]; without
    // one, CreateProcess itself looks for that word (the test's own PATH included).
    created = CreateProcessA(program.empty() ? nullptr : program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED, block.data(), options.cwd.empty() ? nullptr : options.cwd.c_str(),
                             &startup, &info) != 0;
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  }
  if (!created) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return;
  }
  // A job holds the whole tree, so that a timeout can end the interpreter too.
  c->job = CreateJobObjectA(nullptr, nullptr);
  if (c->job && !AssignProcessToJobObject(c->job, info.hProcess)) {
    CloseHandle(c->job);
    c->job = nullptr;
  }
  if (before_start) before_start(info.dwProcessId);
  c->process = info.hProcess;
  c->started_at = GetTickCount64();
  c->timeout_ms = options.timeout_ms;
  c->result.started = true;
  c->out_reader = std::thread(read_all, out_read, &c->result.out);
  c->err_reader = std::thread(read_all, err_read, &c->result.err);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
}

void finish(child* c) {
  if (!c->process) return;
  ULONGLONG elapsed = GetTickCount64() - c->started_at;
  DWORD left = elapsed >= c->timeout_ms ? 0 : static_cast<DWORD>(c->timeout_ms - elapsed);
  if (WaitForSingleObject(c->process, left) == WAIT_TIMEOUT) {
    c->result.timed_out = true;
    if (c->job) TerminateJobObject(c->job, 1);
    TerminateProcess(c->process, 1);
    WaitForSingleObject(c->process, 10000);
  }
  DWORD code = 0;
  GetExitCodeProcess(c->process, &code);
  c->result.exit_code = code;
  c->out_reader.join();
  c->err_reader.join();
  CloseHandle(c->process);
  if (c->job) CloseHandle(c->job);
  c->process = nullptr;
}

}  // namespace

std::string quote_arg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    // Backslashes count double only in front of a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

run_result run_prepared(const std::string& program, const std::vector<std::string>& args,
                        const run_options& options, const std::function<void(unsigned long pid)>& before_start) {
  child c;
  start(&c, program, args, options, before_start);
  finish(&c);
  return c.result;
}

run_result run(const std::string& program, const std::vector<std::string>& args, const run_options& options) {
  return run_prepared(program, args, options, nullptr);
}

std::vector<run_result> run_many(const std::vector<std::string>& programs,
                                 const std::vector<std::vector<std::string>>& args,
                                 const std::vector<run_options>& options) {
  std::vector<std::unique_ptr<child>> children;
  for (size_t i = 0; i < programs.size(); i++) {
    children.push_back(std::make_unique<child>());
    start(children.back().get(), programs[i], i < args.size() ? args[i] : std::vector<std::string>{},
          i < options.size() ? options[i] : run_options{}, nullptr);
  }
  std::vector<run_result> results;
  for (auto& c : children) {
    finish(c.get());
    results.push_back(c->result);
  }
  return results;
}
