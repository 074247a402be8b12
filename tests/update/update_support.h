// What the update tests share: the fixtures (make_fixtures.sh), a program folder of one's
// own with a copy of a fixture in it, runs of the test application, and the pipes through
// which the application and a test meet at a chosen moment.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/harness/e2e_support.h"

// The Windows path of a fixture file.
std::string fixture(const std::string& name);

// A scratch directory with a folder prog\ in it that holds the fixture under the name
// program_name.
struct program_place {
  scratch s;
  std::string folder;   // s.dir\prog
  std::string program;  // folder\program_name
};
program_place place_program(const std::string& fixture_name, const std::string& program_name = "app.exe",
                            const std::string& sub = "");

// A run of the test application: program ARGS..., in s.dir with s.env.
run_result run_app(const scratch& s, const std::string& program, const std::vector<std::string>& args);
// Its standard output without carriage returns.
std::string out_of(const run_result& r);
std::string describe(const run_result& r);

// The bytes of a file ("<missing>" when it cannot be read), and a folder's names, sorted.
std::string bytes_of(const std::string& path);
std::vector<std::string> names_in(const std::string& folder);

// The update folder the update keeps beside program.
std::string update_folder_beside(const std::string& program);

// The server end of a named pipe that one run of the test application opens: its open
// tells the test that the application has reached that point, and its read ends when the
// test lets go (closes its end).
class pipe_gate {
 public:
  pipe_gate();
  ~pipe_gate();
  pipe_gate(const pipe_gate&) = delete;
  pipe_gate& operator=(const pipe_gate&) = delete;
  const std::string& name() const { return name_; }
  // Whether the application has opened the pipe within timeout_ms.
  bool wait_opened(DWORD timeout_ms);
  // Lets the application's read end.
  void let_go();

 private:
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED connect_{};
};
