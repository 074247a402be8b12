// The archive reader of the application host, built as qirzip.dll: opens the zip
// archive that a packed file carries and hands out its entries by name.
//
// A plain C interface, so that the host and the DLL share nothing but the runtime
// library's heap (buffers are released with qz_free).
#pragma once

#include <cstddef>

#if defined(_WIN32) && defined(QIRZIP_BUILD_DLL)
#define QZ_API extern "C" __declspec(dllexport)
#elif defined(_WIN32) && defined(QIRZIP_USE_DLL)
#define QZ_API extern "C" __declspec(dllimport)
#else
#define QZ_API extern "C"
#endif

struct qz_archive;

// Opens the archive in the file at path: behind the file's own content, found through
// its trailer, or, with whole_file set (a ".qir" archive), from the file's first byte.
// nullptr with a message in error (naming path) when there is no archive or it is damaged.
QZ_API qz_archive* qz_open(const char* path, int whole_file, char* error, size_t error_size);

// 1 when the archive holds an entry of exactly this name, else 0.
QZ_API int qz_contains(const qz_archive* archive, const char* name);

// The bytes of the named entry, NUL-terminated, in a buffer for qz_free; *size gets their
// count. nullptr with a message in error when the entry is absent or cannot be read.
QZ_API char* qz_read(const qz_archive* archive, const char* name, size_t* size, char* error, size_t error_size);

// 0 with *size set to the named entry's uncompressed length, or -1 when it is absent.
// Reads nothing: the length comes from the central directory.
QZ_API int qz_entry_size(const qz_archive* archive, const char* name, unsigned long long* size);

// 0 when every entry reads back whole and passes its CRC check, or -1 with the first
// failure's message in error (naming the file and the entry). Reads the entries one at
// a time, each into memory and out again.
QZ_API int qz_check_entries(const qz_archive* archive, char* error, size_t error_size);

QZ_API void qz_free(void* buffer);
QZ_API void qz_close(qz_archive* archive);
