// The names of a program's update folder: a hidden folder beside the program's file,
// named after it (".app.exe.update" beside "app.exe"), so that what it holds lies on the
// program's volume and moves into the program's name by a rename. It holds
//   new-<stamp>  the new version, copied in before it is moved into the program's name;
//   old-<stamp>  a version that was renamed aside: instances started from it run on;
//   lock         held without sharing by the one process that changes the folder.
// A stamp is the time in 16 hex digits of 100-ns ticks, the process id in 8 and a count
// in 4, joined by '-': names of one kind sort by the time they were made, and no two
// are alike. Portable and exception-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class copy_kind { none, old_copy, new_copy };

inline constexpr const char update_lock_name[] = "lock";
// A copy's name and its terminator.
inline constexpr size_t copy_name_size = 4 + 16 + 1 + 8 + 1 + 4 + 1;

// The update folder of program, a path whose folders are separated by backslashes or
// slashes; a bare file name gives a bare folder name. Newly allocated, for free();
// nullptr without memory, or when program names no file (empty, or ending in a
// separator or a drive's colon).
char* update_folder_of(std::string_view program);

// The name of a copy of kind (old_copy or new_copy) made at ticks by process pid, with
// count telling apart the copies a process makes.
void make_copy_name(copy_kind kind, uint64_t ticks, uint32_t pid, uint32_t count, char out[copy_name_size]);

// What a name in the folder is: a copy of either kind in exactly the form that
// make_copy_name gives (lower-case hex), or none.
copy_kind copy_kind_of(std::string_view name);
