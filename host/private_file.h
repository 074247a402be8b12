// Writing a file into the private directory, by the rules the launcher follows for its
// own files: a file already there with the right size is used as it is; otherwise the
// bytes go to a file of this process's own beside it, which is moved into place
// complete. A file under its final name is therefore never partial, and hosts that race
// to write one module use whichever copy landed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum private_file_state { file_absent, file_present, file_wrong_size, file_not_a_file };

// What stands at path, measured against the size it should have. One status query:
// a warm start opens and reads nothing.
private_file_state private_file_presence(const std::wstring& path, uint64_t size);

enum place_result { place_failed, place_written, place_present };

// Writes data as path by the rules above. place_present when another process put a
// file of the right size there first. place_failed with the platform's error in *error.
place_result place_private_file(const std::wstring& path, const void* data, size_t size,
                                unsigned long* error);

// Creates the folders of path below root that are missing (root itself must exist);
// path's last component is the file and is not created. 0, or -1 with the platform's
// error in *error.
int make_private_folders(const std::wstring& root, const std::wstring& path,
                         unsigned long* error);
