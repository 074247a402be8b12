// The process's retry budget: each operation pauses 10, 20, 40 ... ms, at most 250 ms at a
// time, until the process's budget of pauses is spent.
#include "private_file/retry_budget.h"

#include "trace/trace.h"

#include <cwchar>

namespace {

constexpr unsigned long default_budget_ms = 10000;
constexpr unsigned long longest_pause_ms = 250;

long budget_left = -1;  // -1 not read yet

// The system's own block, not the runtime's copy: the variable is read where no
// environment store runs (the host), and nothing in this process changes it.
unsigned long configured_budget() {
  wchar_t text[32];
  DWORD n = GetEnvironmentVariableW(L"QIR_GLOBAL_RETRY_MS", text, sizeof text / sizeof text[0]);
  if (n == 0 || n >= sizeof text / sizeof text[0]) return default_budget_ms;
  wchar_t* end = nullptr;
  unsigned long value = std::wcstoul(text, &end, 10);
  if (end == text || *end != L'\0' || value > 3600000) return default_budget_ms;
  return value;
}

}  // namespace

bool is_transient_error(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

unsigned long retry_budget_left() {
  if (budget_left < 0) budget_left = static_cast<long>(configured_budget());
  return static_cast<unsigned long>(budget_left);
}

bool retry_after(DWORD error, retry_pause* pause) {
  if (!is_transient_error(error)) return false;
  unsigned long left = retry_budget_left();
  if (left == 0) {
    trace("retry: error %lu, the budget of pauses is spent: given up", error);
    return false;
  }
  unsigned long ms = pause->next_ms < left ? pause->next_ms : left;
  trace("retry: error %lu, pause of %lu ms (%lu ms of the budget left after it)", error, ms, left - ms);
  Sleep(ms);
  budget_left -= static_cast<long>(ms);
  pause->next_ms = pause->next_ms * 2 < longest_pause_ms ? pause->next_ms * 2 : longest_pause_ms;
  return true;
}
