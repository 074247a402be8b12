// What on-access scanners cause: a file that was just written is opened and held by
// another process for a while, so that a move, a replacement, an open or a start fails
// with a sharing violation, a lock violation or access denied. Such a failure is tried
// again after a pause that grows, within one budget for the whole process (10 s, or
// QIR_GLOBAL_RETRY_MS milliseconds); any other error is final at once.
//
// A run that meets no such error pays nothing: the budget is read at its first use.
#pragma once

#include <windows.h>

// Whether error is one that a scanner's hold explains.
bool is_transient_error(DWORD error);

// The pause of one operation, which grows from one attempt to the next.
struct retry_pause {
  unsigned long next_ms = 10;
};

// For a failure of an operation with error: when the error is transient and the budget
// is not spent, sleeps the operation's next pause and returns true (try again); else
// false (give up, the error is final).
bool retry_after(DWORD error, retry_pause* pause);

// Milliseconds of pause left in the budget.
unsigned long retry_budget_left();
