// Writing a file into a private directory, by one set of rules for the launcher and
// the host alike:
// - a file already there is used when it has the right size and passes the owner-only
//   check; one of another size, or one another account owns or may change, is written
//   again;
// - the bytes go to a copy of this process's own beside the file (name.<pid>.part),
//   created owner-only and held open until it has been moved into place complete: a
//   file under its final name is never partial, writers that race use whichever copy
//   landed first, and a process that opens new files without sharing cannot get hold
//   of a copy before it is moved (the handle shares read, write and delete, so that
//   the move and a stamp by name reach the file meanwhile);
// - failures that on-access scanners cause are retried within the process's budget
//   (retry_budget.h); a failed write leaves no copy behind.
// Paths are wide; a caller with narrow paths converts them with wide_path
// (win/text_conversion.h).
#pragma once

#include "private_file/owner_only.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

enum file_presence { file_absent, file_present, file_wrong_size, file_not_a_file, file_distrusted };

// What stands at path, measured against size and checked like any private object: one
// open, one query of size and kind, one of security; no content is read. The open asks
// for the access a program's start or a library's load needs, so a file that another
// process still holds without sharing is waited for within the budget. *why (may be
// null) receives the reason of file_distrusted. rule says whose file it may be: an
// installed runtime's files are checked by the installed rule.
file_presence private_file_presence(const wchar_t* path, uint64_t size, trust_result* why,
                                    trust_rule rule = trust_rule::owner_only);

enum write_step { step_none, step_create, step_write, step_move };

struct private_write {
  const wchar_t* path = nullptr;  // the final name (the caller's string, kept until commit)
  wchar_t* part = nullptr;        // path.<pid>.part
  char* narrow_part = nullptr;    // the same in the code page, when begin had a narrow path
  bool by_handle = false;         // renamed into place through file (no narrow path)
  HANDLE file = INVALID_HANDLE_VALUE;
  write_step failed = step_none;  // the step that failed
  DWORD error = 0;                // and the system's error of it
};

// Creates this process's copy beside path (a leftover of that name, from an ended
// process with the same id, is removed first). narrow_path, when not null, is path in
// the code page: w->narrow_part is then the copy's name for narrow interfaces, which
// may open it by that name meanwhile (as the stamp does), and the commit moves it by
// name. Without one the copy is opened with delete access too and renamed through its
// handle: under Wine that costs a third of a millisecond against half to nearly one,
// but such a handle keeps out opens that do not share deletion. 0, or -1 with
// w->failed and w->error set and w released.
int private_write_begin(private_write* w, const wchar_t* path, const char* narrow_path);

// Bytes per write call. Fewer, larger calls cost less, but past a few MiB a single call
// makes the time of a large file erratic under Wine (measured here: 1 MiB steady, 2 and
// 4 MiB now and then ten times slower). A file written from its start in one
// private_write_bytes call is written a whole number of pages at a time, up to its end.
constexpr size_t private_write_piece = size_t{1} << 20;

// Appends size bytes to the copy, in write calls of at most private_write_piece bytes.
// 0, or -1 with the copy removed and w released (a full disk reports ERROR_DISK_FULL).
int private_write_bytes(private_write* w, const void* data, size_t size);

enum place_result { place_failed, place_written, place_present };

// Moves the copy into place and releases w. place_written; place_present when a file
// of size that passes the check was put there first (the copy is removed); place_failed
// with w->failed and w->error (the copy is removed).
place_result private_write_commit(private_write* w, uint64_t size);

// Moves the copy into place over the file that stands there, whatever its size and
// content, and releases w: for a file found damaged. place_written, or place_failed as
// private_write_commit.
place_result private_write_replace(private_write* w);

// Removes the copy and releases w.
void private_write_abandon(private_write* w);

// The whole cycle for bytes in memory: presence, then begin, one write, commit. error
// receives the system's error of a failure.
place_result place_private_file(const wchar_t* path, const void* data, size_t size, DWORD* error);

// The same cycle without the presence check, moved in over the file that stands there:
// for a file found damaged.
place_result replace_private_file(const wchar_t* path, const void* data, size_t size, DWORD* error);

// Creates the folders of path below root that are missing, owner-only (root itself must
// exist); path's last component is the file and is not created. A folder that exists
// must be a plain directory that passes the check. 0, or -1 with the system's error.
int make_private_folders(const wchar_t* root, const wchar_t* path, DWORD* error);

// Checks the folders of path below root, which must all exist, by rule, as
// make_private_folders checks those it finds: for a file of an installed runtime,
// where nothing is created. 0, or -1 with the system's error (ERROR_PATH_NOT_FOUND for
// a missing one, ERROR_DIRECTORY for one that is no plain directory, ERROR_ACCESS_DENIED
// for one that fails the check).
int check_private_folders(const wchar_t* root, const wchar_t* path, trust_rule rule, DWORD* error);

// Waits, within the budget, until the file at path can be opened as a program's start
// or a library's load opens it. 0, or -1 with the system's error.
int await_private_file(const wchar_t* path, DWORD* error);
