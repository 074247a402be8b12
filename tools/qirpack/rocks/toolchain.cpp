/*
 * Locates a MinGW-w64 compiler that builds for x86_64 Windows and computes a fingerprint of its
 * contents. find_mingw_toolchain resolves the given name through find_program. With no name given,
 * it tries each default name in turn. It then asks the driver for -dumpmachine through ask and
 * rejects any target that does not start with x86_64- or lacks mingw32. The target text, the
 * driver's bytes, and for cc1 and ld the path the driver reports and that file's bytes all go into
 * one content digest, whose hex form becomes the identity. out is reset first, so after a failure
 * it holds only the fields filled before the error.
 */
#include "tools/qirpack/rocks/toolchain.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/run_program.h"
#include "tools/qirpack/rocks/content_digest.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The candidates are tried in this order only when no compiler is given. The first one
// find_program resolves wins.
const char* const compiler_names[] = {"x86_64-w64-mingw32-gcc.exe", "gcc.exe"};
#else
const char* const compiler_names[] = {"x86_64-w64-mingw32-gcc-posix", "x86_64-w64-mingw32-gcc",
                                      "x86_64-w64-mingw32-gcc-win32"};
#endif

// A regular file (symlinks are followed) that, off Windows, this process may execute. On Windows
// any regular file counts. A missing path gives false rather than throwing.
bool is_program(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  return true;
#else
  return access(path.c_str(), X_OK) == 0;
#endif
}

// name as the system finds a program: itself when it names a folder, else the first
// folder of PATH that holds it (find_on_path). Empty when it is found nowhere.
fs::path find_program(const std::string& name) {
  fs::path given = path_from_utf8(name);
#ifdef _WIN32
  // A bare name such as gcc becomes gcc.exe before the search. A name that already has some
  // extension is left alone.
  if (!given.has_extension()) given += ".exe";
#endif
  // A name with a folder part, such as bin/gcc, is checked where it stands and is never searched
  // on PATH.
  if (given.has_parent_path()) return is_program(given) ? given : fs::path();
  return find_on_path(path_utf8(given));
}

// The first line the compiler prints for one query, such as -dumpmachine.
int ask(const std::string& compiler, const std::string& option, std::string* answer, std::string* err) {
  program_status status;
  std::string output;
  // When the program cannot be run at all, err keeps run_program_output's own message.
  if (run_program_output(compiler, {option}, &status, &output, err) != 0) return -1;
  if (!status.exited || status.status != 0) {
    *err = compiler + " " + option + " failed: " + output;
    return -1;
  }
  *answer = output.substr(0, output.find_first_of("\r\n"));
  return 0;
}

std::string missing_message() {
#ifdef _WIN32
  return "no MinGW-w64 compiler for x86_64 on PATH (x86_64-w64-mingw32-gcc.exe or gcc.exe): --build-native needs "
         "one to build C modules; install a MinGW-w64 toolchain that builds for x86_64 Windows and put its bin "
         "folder on PATH";
#else
  return std::string("no MinGW-w64 cross compiler on PATH (x86_64-w64-mingw32-gcc-posix or x86_64-w64-mingw32-gcc): "
                     "--build-native needs it to build C modules for Windows; install Debian's ") +
         mingw_package + " (apt-get install " + mingw_package + ")";
#endif
}

}  // namespace

int find_mingw_toolchain(const std::string& given, mingw_toolchain* out, std::string* err) {
  *out = mingw_toolchain();
  fs::path driver;
  if (!given.empty()) {
    driver = find_program(given);
    if (driver.empty()) {
      *err = "the compiler " + given + " is not found";
      return -1;
    }
  } else {
    for (const char* name : compiler_names) {
      driver = find_program(name);
      if (!driver.empty()) break;
    }
    if (driver.empty()) {
      *err = missing_message();
      return -1;
    }
  }
  out->compiler = path_utf8(driver);
  if (ask(out->compiler, "-dumpmachine", &out->target, err) != 0) return -1;
  // For example, x86_64-w64-mingw32 passes, while i686-w64-mingw32 and x86_64-linux-gnu are
  // refused.
  if (!out->target.starts_with("x86_64-") || out->target.find("mingw32") == std::string::npos) {
    *err = out->compiler + " builds for " + out->target + ", not for x86_64 Windows (x86_64-w64-mingw32); " +
           missing_message().substr(0, 0) + "give a MinGW-w64 compiler for x86_64";
    return -1;
  }
  // The toolchain's content: a new compiler or linker gives new modules.
  content_digest d;
  digest_start(&d);
  digest_text(&d, "target", out->target);
  if (digest_file(&d, "driver", driver, err) != 0) return -1;
  for (const char* part : {"cc1", "ld"}) {
    std::string where;
    // GCC prints the full path when it knows the program, else the bare name.
    if (ask(out->compiler, std::string("-print-prog-name=") + part, &where, err) != 0) return -1;
    fs::path file = fs::u8path(where);
    // The reported text is hashed even when it is a bare name, so a change in where the driver
    // finds cc1 or ld changes the identity.
    digest_text(&d, part, where);
    // A bare name, or a path that is no program, adds only its text. A program that exists but
    // cannot be read fails the whole search.
    if (file.is_absolute() && is_program(file) && digest_file(&d, part, file, err) != 0) return -1;
  }
  out->identity = digest_hex(&d);
  return 0;
}
