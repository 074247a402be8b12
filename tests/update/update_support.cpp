/*
 * Helpers shared by the update tests: fixture paths, a scratch program folder holding a fixture
 * copy, runs of the application with the scratch environment and directory, and comparable output.
 * pipe_gate is a rendezvous: its constructor creates a named pipe and starts an overlapped
 * connect. wait_opened then waits until the application opens the pipe, and let_go closes the
 * server end so the application's read ends.
 */
#include "tests/update/update_support.h"

#include <algorithm>
#include <atomic>

std::string fixture(const std::string& name) { return artefact("tests/update/fixtures/" + name); }

program_place place_program(const std::string& fixture_name, const std::string& program_name, const std::string& sub) {
  program_place p;
  p.s = make_scratch(sub);
  p.folder = p.s.dir + "\\prog";
  CreateDirectoryA(p.folder.c_str(), nullptr);
  p.program = p.folder + "\\" + program_name;
  copy_file(fixture(fixture_name), p.program);
  return p;
}

run_result run_app(const scratch& s, const std::string& program, const std::vector<std::string>& args) {
  run_options options;
  options.env = s.env;
  options.cwd = s.dir;
  options.timeout_ms = 60000;
  return run(program, args, options);
}

std::string out_of(const run_result& r) {
  std::string out;
  // Dropping carriage returns lets "updated\r\n" compare equal to "updated\n".
  for (char c : r.out)
    if (c != '\r') out += c;
  return out;
}

std::string describe(const run_result& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + ", stdout [" + r.out +
         "], stderr [" + r.err + "]";
}

std::string bytes_of(const std::string& path) {
  std::string bytes;
  return read_file(path, &bytes) ? bytes : "<missing>";
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names = list_dir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

std::string update_folder_beside(const std::string& program) {
  size_t slash = program.rfind('\\');
  // For example, "C:\s\prog\app.exe" gives "C:\s\prog\.app.exe.update".
  return program.substr(0, slash + 1) + "." + program.substr(slash + 1) + ".update";
}

pipe_gate::pipe_gate() {
  // The process id keeps names apart across test processes, and the counter keeps them apart
  // within one.
  static std::atomic<unsigned> count{0};
  name_ = "\\\\.\\pipe\\qir-update-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++);
  pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                           0, 0, nullptr);
  connect_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A client that connected before this call makes ConnectNamedPipe fail with ERROR_PIPE_CONNECTED
  // without signalling the event, so it is set here.
  if (pipe_ != INVALID_HANDLE_VALUE && !ConnectNamedPipe(pipe_, &connect_) && GetLastError() == ERROR_PIPE_CONNECTED)
    SetEvent(connect_.hEvent);
}

pipe_gate::~pipe_gate() {
  let_go();
  if (connect_.hEvent) CloseHandle(connect_.hEvent);
}

bool pipe_gate::wait_opened(DWORD timeout_ms) {
  return pipe_ != INVALID_HANDLE_VALUE && WaitForSingleObject(connect_.hEvent, timeout_ms) == WAIT_OBJECT_0;
}

void pipe_gate::let_go() {
  if (pipe_ == INVALID_HANDLE_VALUE) return;
  // The pending overlapped connect is cancelled before the handle closes.
  CancelIo(pipe_);
  CloseHandle(pipe_);
  // Resetting the handle makes a later let_go, including the destructor's, do nothing.
  pipe_ = INVALID_HANDLE_VALUE;
}
