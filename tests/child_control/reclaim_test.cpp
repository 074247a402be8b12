// Leftovers of killed runs, planted in the base directory and the cache directory: a
// later run removes those whose process has ended, and nothing else.
#include "tests/child_control/child_support.h"
#include "tests/launch/launch_support.h"
#include "win/ticks.h"

#include <gtest/gtest.h>

namespace {

enum class maker { ended, running, running_but_newer };

enum class kind {
  marked_dir,    // temp-<pid> with its mark temp-<pid>.clean
  unmarked_dir,  // temp-<pid> without a mark: kept on purpose by its run
  mark_alone,    // a mark whose directory is already gone
  part_file,     // app.exe.<pid>.part in the cache directory
};

struct reclaim_row {
  const char* title;
  kind what;
  maker who;
  bool removed;
};

const reclaim_row rows[] = {
    {"marked_dir_of_ended_run", kind::marked_dir, maker::ended, true},
    {"marked_dir_of_running_process", kind::marked_dir, maker::running, false},
    {"marked_dir_of_a_reused_id", kind::marked_dir, maker::running_but_newer, true},
    {"unmarked_dir_of_ended_run", kind::unmarked_dir, maker::ended, false},
    {"mark_alone_of_ended_run", kind::mark_alone, maker::ended, true},
    {"part_file_of_ended_writer", kind::part_file, maker::ended, true},
    {"part_file_of_running_writer", kind::part_file, maker::running, false},
    {"part_file_of_a_reused_id", kind::part_file, maker::running_but_newer, true},
};

// Sets a file's times an hour back: a process that runs now was created after it.
bool age(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart -= 60 * ticks_per_minute;
  FILETIME then{t.LowPart, t.HighPart};
  bool ok = SetFileTime(file, &then, &then, &then) != 0;
  CloseHandle(file);
  return ok;
}

// What a row plants (the paths that must go, or stay): a directory with a file in it,
// its mark, or a .part file.
std::vector<std::string> plant(const reclaim_row& row, const std::string& base, const std::string& cache,
                               unsigned long pid, int index) {
  std::string id = std::to_string(pid);
  std::vector<std::string> planted;
  if (row.what == kind::part_file) {
    std::string part = cache + "\\app" + std::to_string(index) + ".exe." + id + ".part";
    write_file(part, "cut off");
    planted.push_back(part);
  } else {
    // Rows share their process ids: a retry number keeps their names apart.
    std::string dir = base + "\\temp-" + id + (index == 0 ? "" : "-" + std::to_string(index));
    if (row.what != kind::mark_alone) {
      CreateDirectoryA(dir.c_str(), nullptr);
      CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
      write_file(dir + "\\sub\\file", "left");
      planted.push_back(dir);
    }
    if (row.what != kind::unmarked_dir) {
      write_file(dir + ".clean", "");
      planted.push_back(dir + ".clean");
    }
  }
  if (row.who == maker::running_but_newer)
    for (const std::string& path : planted) age(path);
  return planted;
}

TEST(ReclaimLeftovers, OnlyWhatEndedRunsWereBoundToRemove) {
  launch_case c = make_case();
  ended_process ended;
  ASSERT_NE(ended.handle, nullptr);
  unsigned long running = GetCurrentProcessId();

  // A first run makes the cache directory.
  run_result first = run(probe_launcher(), {}, c.options());
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  std::string cache = env_value(report, "QIR_TEMP");
  std::string base = base_dir(c.root, "6a6f65");
  ASSERT_TRUE(starts_with(cache, base + "\\cache-")) << cache;

  std::vector<std::vector<std::string>> planted;
  int index = 0;
  for (const reclaim_row& row : rows)
    planted.push_back(plant(row, base, cache, row.who == maker::ended ? ended.pid : running, index++));

  // Reclaiming is the work of a cold start, one that has a file to write.
  ASSERT_TRUE(DeleteFileA((cache + "\\qirfix1.dll").c_str()));
  run_result next = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  for (size_t i = 0; i < planted.size(); i++) {
    ASSERT_FALSE(planted[i].empty()) << rows[i].title;
    for (const std::string& path : planted[i])
      EXPECT_EQ(path_exists(path), !rows[i].removed) << rows[i].title << ": " << path;
  }
}

}  // namespace
