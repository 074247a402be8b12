// Random-access reads of one file, the only file input the archive reader needs.
#pragma once

#include <cstddef>
#include <cstdint>

// A file opened for reading in byte mode; -1 when it cannot be opened (errno is set).
int file_open_read(const char* path);
void file_close(int fd);

// Size of the open file in bytes, or -1.
int64_t file_size(int fd);

// Reads exactly size bytes at offset into buffer: 0, or -1 on an error or a short file.
int file_read_at(int fd, int64_t offset, void* buffer, size_t size);
