// Inside the harness: the jobs its children run in, and what it learns about a process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Hands job to the check at the end of the current test, which closes it.
void keep_job_until_test_end(HANDLE job);
// Ids of the processes in job (those still running, and on some systems those that
// have just ended); empty when the list cannot be read.
std::vector<DWORD> job_process_ids(HANDLE job);
// The image path of a process opened with PROCESS_QUERY_LIMITED_INFORMATION.
std::string process_image(HANDLE process);
// Waits until the platform has completed the start of process: its loader has begun its
// work (the loader data in its PEB is set), or it has ended. False when timeout_ms passed.
bool wait_until_started(HANDLE process, DWORD timeout_ms);
