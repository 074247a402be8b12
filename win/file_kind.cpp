/*
 * Classifies attributes by the directory and reparse-point bits taken together.
 * INVALID_FILE_ATTRIBUTES sets every bit, so it is neither a real directory nor a real file.
 */
#include "win/file_kind.h"

namespace {

constexpr DWORD kind_bits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

bool is_real_directory(DWORD attributes) { return (attributes & kind_bits) == FILE_ATTRIBUTE_DIRECTORY; }

bool is_real_file(DWORD attributes) { return (attributes & kind_bits) == 0; }

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool is_real_directory_at(const char* path) { return is_real_directory(GetFileAttributesA(path)); }
