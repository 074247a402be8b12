// Processes a test leaves running. Every child the harness starts runs in a job object of
// its own, and every process it starts in turn joins that job. The jobs of a test are
// kept until the test ends: whatever still runs in them then was left behind. It is
// named, ended, and the test fails. Under Wine a leftover that holds the test program's
// output pipe would otherwise keep ctest waiting until its timeout.
//
// Every block the harness builds also carries the tag of the run (QIR_TEST_TAG, set by
// cmake/wine-test), so that the Unix side can find what escapes the jobs as well.
#include "tests/harness/harness.h"
#include "tests/harness/process_control.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex jobs_mutex;
std::vector<HANDLE> test_jobs;  // jobs made since the current test began

std::vector<HANDLE> take_jobs() {
  std::lock_guard<std::mutex> lock(jobs_mutex);
  std::vector<HANDLE> jobs;
  jobs.swap(test_jobs);
  return jobs;
}

struct live_process {
  DWORD pid = 0;
  HANDLE handle = nullptr;  // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
  std::string image;
};

// The processes of the jobs that are still running, each with an open handle.
std::vector<live_process> live_processes(const std::vector<HANDLE>& jobs) {
  std::vector<live_process> live;
  for (HANDLE job : jobs) {
    for (DWORD pid : job_process_ids(job)) {
      HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (!h) continue;
      if (WaitForSingleObject(h, 0) != WAIT_TIMEOUT) {
        CloseHandle(h);
        continue;
      }
      live.push_back({pid, h, process_image(h)});
    }
  }
  return live;
}

void close_all(std::vector<live_process>* live) {
  for (live_process& p : *live) CloseHandle(p.handle);
  live->clear();
}

// Waits until every process in the list has ended, or the time is up.
bool wait_all(const std::vector<live_process>& live, DWORD timeout_ms) {
  ULONGLONG until = GetTickCount64() + timeout_ms;
  for (const live_process& p : live) {
    ULONGLONG now = GetTickCount64();
    DWORD left = now >= until ? 0 : static_cast<DWORD>(until - now);
    if (WaitForSingleObject(p.handle, left) != WAIT_OBJECT_0) return false;
  }
  return true;
}

// Called by gtest as each test ends, before the result is printed: a failure added here
// counts for that test.
class leftover_check : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override {
    std::vector<HANDLE> jobs = take_jobs();
    std::vector<live_process> live = live_processes(jobs);
    if (!live.empty()) {
      std::string names;
      for (const live_process& p : live) names += "\n  pid " + std::to_string(p.pid) + ": " + p.image;
      for (HANDLE job : jobs) TerminateJobObject(job, 1);
      bool ended = wait_all(live, 10000);
      ADD_FAILURE() << "the test left processes running" << (ended ? " (now ended)" : " (could not end them)") << ":"
                    << names;
    }
    close_all(&live);
    for (HANDLE job : jobs) CloseHandle(job);
  }
};

// gtest_main runs the tests; the check joins its listeners when the harness is linked.
const bool check_installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new leftover_check);
  return true;
}();

}  // namespace

void keep_job_until_test_end(HANDLE job) {
  std::lock_guard<std::mutex> lock(jobs_mutex);
  test_jobs.push_back(job);
}

std::vector<DWORD> job_process_ids(HANDLE job) {
  // The list is sized for many more processes than any test starts at once.
  constexpr DWORD room = 1024;
  std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
  std::vector<DWORD> pids;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr))
    return pids;
  // The ids follow the header; the struct declares room for one only, so read them as bytes.
  const unsigned char* ids = buffer.data() + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < room; i++) {
    ULONG_PTR id;
    std::memcpy(&id, ids + i * sizeof id, sizeof id);
    pids.push_back(static_cast<DWORD>(id));
  }
  return pids;
}

std::string process_image(HANDLE process) {
  char path[32768];
  DWORD size = sizeof path;
  if (!QueryFullProcessImageNameA(process, 0, path, &size)) return "(image path unknown)";
  return std::string(path, size);
}

std::vector<std::string> test_processes_running() {
  std::lock_guard<std::mutex> lock(jobs_mutex);
  std::vector<live_process> live = live_processes(test_jobs);
  std::vector<std::string> images;
  for (const live_process& p : live) images.push_back(p.image);
  close_all(&live);
  return images;
}

bool wait_for_test_processes(unsigned timeout_ms) {
  std::vector<live_process> live;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex);
    live = live_processes(test_jobs);
  }
  bool ended = wait_all(live, timeout_ms);
  close_all(&live);
  return ended;
}
