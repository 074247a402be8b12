// The MinGW-w64 cross compiler that builds a rock's C modules for Windows x64, and the
// identity of its content that the cache of built modules is keyed by.
#pragma once

#include <string>

struct mingw_toolchain {
  std::string compiler;  // the program to run: a path
  std::string target;    // what -dumpmachine says: "x86_64-w64-mingw32"
  std::string identity;  // hex SHA-1 of the driver's, cc1's and ld's bytes and the target
};

// The Debian package that brings the compiler, for messages.
inline constexpr const char mingw_package[] = "gcc-mingw-w64-x86-64-posix";

// Finds the compiler: the program given (a path or a name on PATH), else the first on
// PATH of x86_64-w64-mingw32-gcc-posix, x86_64-w64-mingw32-gcc and
// x86_64-w64-mingw32-gcc-win32 (on Windows x86_64-w64-mingw32-gcc.exe and gcc.exe),
// and checks that it builds for x86_64 Windows. 0, or -1 with a message that says
// what to install.
int find_mingw_toolchain(const std::string& given, mingw_toolchain* out, std::string* err);
