// Starting programs with an exact environment block and collecting what they print.
#include "tests/harness/harness.h"
#include "tests/harness/process_control.h"
#include "tests/harness/wide.h"

#include <windows.h>
#include <tlhelp32.h>

#include <pthread.h>  // pthread_gethandle: the Windows handle of a std::thread

#include <cstdio>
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
  run_options options;
  std::string command;
  std::thread out_reader;
  std::thread err_reader;
  HANDLE out_done = nullptr;  // set by each reader when its pipe has closed
  HANDLE err_done = nullptr;
  run_result result;
};

void read_all(HANDLE pipe, std::string* into, HANDLE done) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) into->append(buffer, count);
  CloseHandle(pipe);
  SetEvent(done);
}

// The run's tag, from cmake/wine-test, as an entry for every block: what the tests start
// carries it down to the last process, so that a leftover can be found from the Unix side.
const std::string& tag_entry() {
  static const std::string entry = [] {
    char value[1024];
    DWORD n = GetEnvironmentVariableA(test_tag_name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(test_tag_name) + "=" + std::string(value, n) : std::string();
  }();
  return entry;
}

std::string block_of(const std::vector<std::string>& env) {
  std::string block;
  bool tagged = false;
  for (const std::string& entry : env) {
    block += entry;
    block += '\0';
    if (is_test_tag_entry(entry)) tagged = true;
  }
  if (!tagged && !tag_entry().empty()) {
    block += tag_entry();
    block += '\0';
  }
  if (block.empty()) block += '\0';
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

// How the strings reach CreateProcess: as they are, in the process's code page, or read
// as UTF-8 and handed on as UTF-16.
enum class text { narrow, wide };

// One CreateProcess call with the inheritable standard handles in startup, or, detached,
// with no console and no handles at all.
bool create(text kind, const std::string& program, std::string* command, const std::string& block,
            const std::string& cwd, bool detached, STARTUPINFOA* startup, PROCESS_INFORMATION* info) {
  BOOL inherit = detached ? FALSE : TRUE;
  DWORD flags = CREATE_SUSPENDED | (detached ? DETACHED_PROCESS : 0);
  if (kind == text::narrow)
    return CreateProcessA(program.empty() ? nullptr : program.c_str(), command->data(), nullptr, nullptr, inherit,
                          flags, const_cast<char*>(block.data()), cwd.empty() ? nullptr : cwd.c_str(), startup,
                          info) != 0;
  std::wstring application = wide_of(program), line = wide_of(*command), wide_cwd = wide_of(cwd);
  std::wstring wide_block = wide_of(block);  // the NULs between entries stay NULs
  STARTUPINFOW wide_startup{};
  wide_startup.cb = sizeof wide_startup;
  wide_startup.dwFlags = startup->dwFlags;
  wide_startup.hStdInput = startup->hStdInput;
  wide_startup.hStdOutput = startup->hStdOutput;
  wide_startup.hStdError = startup->hStdError;
  return CreateProcessW(program.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr, inherit,
                        flags | CREATE_UNICODE_ENVIRONMENT, wide_block.data(),
                        wide_cwd.empty() ? nullptr : wide_cwd.c_str(), &wide_startup, info) != 0;
}

void start(child* c, text kind, const std::string& program, const std::vector<std::string>& args,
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
    startup.dwFlags = options.detached ? 0 : STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // With an application name, the command line's first word is only argv[0]; without
    // one, CreateProcess itself looks for that word (the test's own PATH included).
    // Under Wine a start among several at once was seen to fail now and then: such a
    // start is tried again a few times; a program that is not there fails at once.
    for (int attempt = 1; attempt <= 5 && !created; attempt++) {
      created = create(kind, program, &command, block, options.cwd, options.detached, &startup, &info);
      if (created) break;
      c->result.start_error = GetLastError();
      if (c->result.start_error == ERROR_FILE_NOT_FOUND || c->result.start_error == ERROR_PATH_NOT_FOUND) break;
      std::fprintf(stderr, "harness: start %d failed with error %lu: %s\n", attempt, c->result.start_error,
                   command.c_str());
      Sleep(20 * attempt);
    }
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
  if (c->job) keep_job_until_test_end(c->job);
  if (before_start) before_start(info.dwProcessId);
  c->process = info.hProcess;
  c->started_at = GetTickCount64();
  c->options = options;
  c->command = command;
  c->result.started = true;
  c->out_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  c->err_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  c->out_reader = std::thread(read_all, out_read, &c->result.out, c->out_done);
  c->err_reader = std::thread(read_all, err_read, &c->result.err, c->err_done);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
}

// Ends the process and everything it started.
void end_tree(child* c) {
  if (c->job) TerminateJobObject(c->job, 1);
  TerminateProcess(c->process, 1);
  WaitForSingleObject(c->process, 10000);
}

bool readers_done(child* c, DWORD timeout_ms) {
  HANDLE done[2] = {c->out_done, c->err_done};
  return WaitForMultipleObjects(2, done, TRUE, timeout_ms) == WAIT_OBJECT_0;
}

std::string running_in_job(child* c) {
  std::string names;
  if (!c->job) return names;
  for (DWORD pid : job_process_ids(c->job)) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) continue;
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) {
      names += ' ';
      names += process_image(h);
    }
    CloseHandle(h);
  }
  return names.empty() ? " (none in its job)" : names;
}

// Stops every thread of the process and returns them, to resume; empty when the list
// could not be read or a thread could not be stopped (those stopped are resumed).
// SuspendThread only asks for the stop: reading the context waits until it has happened.
std::vector<HANDLE> stop_threads(DWORD pid) {
  std::vector<HANDLE> stopped;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return stopped;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool all = true;
  for (BOOL more = Thread32First(snapshot, &entry); more && all; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, entry.th32ThreadID);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!thread || SuspendThread(thread) == static_cast<DWORD>(-1)) {
      if (thread) CloseHandle(thread);
      all = false;
      break;
    }
    stopped.push_back(thread);
    if (!GetThreadContext(thread, &context)) all = false;
  }
  CloseHandle(snapshot);
  if (!all || stopped.empty()) {
    for (HANDLE thread : stopped) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
    stopped.clear();
  }
  return stopped;
}

// A kill at a chosen moment: only once the platform has completed the start (a Wine
// process killed while it is still being set up can be stranded, holding the pipes), and
// only while the program works alone, before it has started a process of its own. The
// program is stopped while that is decided: a process it began to create in between
// would be caught half made by the kill, outside the job, and stranded.
void kill_when_due(child* c) {
  DWORD bound = c->options.timeout_ms;
  if (!wait_until_started(c->process, bound)) return;
  if (WaitForSingleObject(c->process, c->options.kill_after_ms) != WAIT_TIMEOUT) return;
  std::vector<HANDLE> threads = stop_threads(GetProcessId(c->process));
  if (threads.empty()) return;
  bool due = !(c->job && job_process_ids(c->job).size() > 1) &&
             (!c->options.kill_only_while || c->options.kill_only_while());
  if (due) {
    end_tree(c);
    c->result.killed = true;
  }
  for (HANDLE thread : threads) {
    if (!due) ResumeThread(thread);
    CloseHandle(thread);
  }
}

void finish(child* c) {
  if (!c->process) return;
  if (c->options.kill_after_ms > 0) kill_when_due(c);
  if (c->options.while_running) c->options.while_running(GetProcessId(c->process), c->process);
  ULONGLONG elapsed = GetTickCount64() - c->started_at;
  DWORD timeout = c->options.timeout_ms;
  DWORD left = elapsed >= timeout ? 0 : static_cast<DWORD>(timeout - elapsed);
  if (WaitForSingleObject(c->process, left) == WAIT_TIMEOUT) {
    c->result.timed_out = true;
    wait_until_started(c->process, 10000);
    std::fprintf(stderr, "harness: still running after %u ms, ended with its processes:%s; command: %s\n",
                 static_cast<unsigned>(timeout), running_in_job(c).c_str(), c->command.c_str());
    end_tree(c);
  }
  DWORD code = 0;
  GetExitCodeProcess(c->process, &code);
  c->result.exit_code = code;
  // The output ends when the last process holding the pipes has gone. A descendant that
  // outlives the program with them open is ended too: the run must not wait for ever.
  if (!readers_done(c, 10000)) {
    std::fprintf(stderr, "harness: exited, but its output is still held open by:%s; ending them; command: %s\n",
                 running_in_job(c).c_str(), c->command.c_str());
    c->result.output_held = true;
    end_tree(c);
    if (!readers_done(c, 10000)) {
      // Held by something outside the job: give up on the rest of the output.
      std::fprintf(stderr, "harness: output still held open; abandoning it\n");
      CancelSynchronousIo(pthread_gethandle(c->out_reader.native_handle()));
      CancelSynchronousIo(pthread_gethandle(c->err_reader.native_handle()));
      readers_done(c, 10000);
    }
  }
  c->out_reader.join();
  c->err_reader.join();
  CloseHandle(c->out_done);
  CloseHandle(c->err_done);
  CloseHandle(c->process);
  c->process = nullptr;
}

}  // namespace

bool wait_until_started(HANDLE process, DWORD timeout_ms) {
  using query_fn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<query_fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll"), "NtQueryInformationProcess")));
  struct basic_information {  // ProcessBasicInformation (class 0)
    LONG exit_status;
    void* peb;
    ULONG_PTR affinity_mask;
    LONG base_priority;
    ULONG_PTR pid;
    ULONG_PTR parent_pid;
  };
  if (!query) return true;                     // nothing to tell by
  constexpr size_t loader_data_offset = 0x18;  // PEB.Ldr on x64
  ULONGLONG until = GetTickCount64() + timeout_ms;
  for (;;) {
    // Until the new process has reported to the system, it has no PEB address yet.
    basic_information info{};
    void* loader_data = nullptr;
    SIZE_T got = 0;
    if (query(process, 0, &info, sizeof info, nullptr) == 0 && info.peb &&
        ReadProcessMemory(process, static_cast<char*>(info.peb) + loader_data_offset, &loader_data, sizeof loader_data,
                          &got) &&
        got == sizeof loader_data && loader_data)
      return true;
    ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    // Waiting on the process itself: an exit ends the wait at once.
    if (WaitForSingleObject(process, 2) != WAIT_TIMEOUT) return true;
  }
}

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

run_result run_prepared(const std::string& program, const std::vector<std::string>& args, const run_options& options,
                        const std::function<void(unsigned long pid)>& before_start) {
  child c;
  start(&c, text::narrow, program, args, options, before_start);
  finish(&c);
  return c.result;
}

run_result run(const std::string& program, const std::vector<std::string>& args, const run_options& options) {
  return run_prepared(program, args, options, nullptr);
}

run_result run_wide(const std::string& program, const std::vector<std::string>& args, const run_options& options) {
  child c;
  start(&c, text::wide, program, args, options, nullptr);
  finish(&c);
  return c.result;
}

std::vector<run_result> run_many(const std::vector<std::string>& programs,
                                 const std::vector<std::vector<std::string>>& args,
                                 const std::vector<run_options>& options) {
  std::vector<std::unique_ptr<child>> children;
  for (size_t i = 0; i < programs.size(); i++) {
    children.push_back(std::make_unique<child>());
    start(children.back().get(), text::narrow, programs[i], i < args.size() ? args[i] : std::vector<std::string>{},
          i < options.size() ? options[i] : run_options{}, nullptr);
  }
  std::vector<run_result> results;
  for (auto& c : children) {
    finish(c.get());
    results.push_back(c->result);
  }
  return results;
}
