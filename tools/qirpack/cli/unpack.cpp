/*
 * Recreates, from a packed file, the runtime files that its launcher and host place in a
 * cache-<name> folder. unpack_runtime reads the whole file, checks its trailer and cache name, and
 * picks the launcher image with launcher_of. It then takes the launcher's payload files and has
 * native_files pull DLL entries out of the archive through the zip reader. Every file is written
 * through write_runtime_file, and nothing is written until all inputs have been read and checked.
 * An error part-way through the writes leaves the files already written in place.
 */
#include "tools/qirpack/cli/unpack.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "formats/archive_trailer.h"
#include "formats/trailer_lookup.h"
#include "host/archive/file_io.h"
#include "host/archive/zip_directory.h"
#include "host/archive/zip_read.h"
#include "host/native_names.h"
#include "pe/pe_headers.h"
#include "private_dir/cache_name.h"
#include "tools/qirpack/cli/pack.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/tool_layout.h"
#include "tools/qirpack/image/launcher_payload.h"

namespace fs = std::filesystem;

namespace {

// A file of the runtime: its path below cache-<name>, with slashes, and its bytes.
struct runtime_file {
  std::string path;
  std::vector<uint8_t> bytes;
};

// The launcher image and the interpreter's name: the packed file's own front part and
// its file name, or for a .qir archive the launcher that runs it, qirl.exe.
int launcher_of(const pack_options& options, const std::vector<uint8_t>& packed, const trailer_span& span,
                std::vector<uint8_t>* launcher, std::string* name, bool* whole_file, std::string* err) {
  // Everything before the archive; when it parses as a PE image it is taken as the launcher
  // itself.
  std::vector<uint8_t> front(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(span.archive_begin));
  pe_headers h;
  *whole_file = front.empty() || pe_parse_headers(front, &h) != pe_status::ok;
  if (!*whole_file) {
    *launcher = std::move(front);
    *name = path_utf8(path_from_utf8(options.unpack_runtime).filename());
    return 0;
  }
  fs::path path = options.launcher.empty() ? default_launcher() : path_from_utf8(options.launcher);
  if (read_whole_file(path, launcher, err) != 0) return -1;
  *name = "qirl.exe";  // the only launcher name that runs a .qir archive
  return 0;
}

// Whether an archive path stays below the folder it is written into.
bool stays_below(const std::string& entry) {
  // Rejects an empty path, a leading slash and any colon, then any .. component; "a/../../x.dll"
  // fails on its .. parts.
  if (entry.empty() || entry.front() == '/' || entry.find(':') != std::string::npos) return false;
  for (const fs::path& part : path_from_utf8(entry))
    if (part == "..") return false;
  return true;
}

// The archive's native modules (each .dll entry that is not a declared dependency,
// under its archive path) and declared DLLs (under their file names), below modules/,
// as the host writes them. 0, or -1 with a message.
int native_files(const std::string& path, bool whole_file, std::vector<runtime_file>* out, std::string* err) {
  int fd = open_descriptor_for_reading(path_from_utf8(path));
  if (fd < 0) {
    *err = "cannot open " + path;
    return -1;
  }
  char error[1024] = "";
  archive_range range;
  zip_directory dir;
  // Both steps must succeed. A failure leaves its message in error and status -1, and every later
  // step checks status before doing anything.
  int status = locate_archive(fd, path.c_str(), whole_file ? 1 : 0, &range, error, sizeof error) == 0 &&
                       read_zip_directory(fd, path.c_str(), range, &dir, error, sizeof error) == 0
                   ? 0
                   : -1;
  // Copies an entry's bytes out of the buffer that read_zip_entry allocates and that is released
  // with free; returns -1 with error set when the read fails.
  auto entry_bytes = [&](const zip_entry& e, std::vector<uint8_t>* bytes) {
    size_t size = 0;
    char* data = read_zip_entry(fd, path.c_str(), range, dir, e, &size, error, sizeof error);
    if (!data) return -1;
    bytes->assign(data, data + size);
    std::free(data);
    return 0;
  };
  std::vector<native_dependency> deps;
  if (status == 0) {
    // The dependency list is optional; without it deps stays empty and every DLL entry counts as a
    // native module.
    if (const zip_entry* list = find_zip_entry(dir, native_deps_entry)) {
      std::vector<uint8_t> text;
      status = entry_bytes(*list, &text);
      // A malformed list returns at once with parse_native_deps's own message in err, not the
      // error buffer.
      if (status == 0 && parse_native_deps(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                                           &deps, err) != 0) {
        file_close(fd);
        return -1;
      }
    }
  }
  for (size_t i = 0; status == 0 && i < dir.entries.size(); i++) {
    const zip_entry& e = dir.entries[i];
    // Skips an entry whose name repeats the one right before it, so an adjacent duplicate is
    // written once. Declared dependencies are left to the next loop, which writes them under their
    // file names.
    if ((i > 0 && dir.entries[i - 1].name == e.name) || !is_dll_name(e.name) || is_native_dependency(deps, e.name))
      continue;
    if (!stays_below(e.name)) {
      std::snprintf(error, sizeof error, "native module '%s' would be written outside modules", e.name.c_str());
      status = -1;
      break;
    }
    // The entry is pushed before its bytes are read so that the read fills it in place; a failed
    // read stops the loop.
    out->push_back({"modules/" + e.name, {}});
    status = entry_bytes(e, &out->back().bytes);
  }
  for (size_t i = 0; status == 0 && i < deps.size(); i++) {
    const native_dependency& dep = deps[i];
    const zip_entry* e = find_zip_entry(dir, dep.entry.c_str());
    if (!e) {
      std::snprintf(error, sizeof error, "dependency '%s': no file '%s' in the application archive", dep.entry.c_str(),
                    dep.entry.c_str());
      status = -1;
    } else if (dep.entry != dep.file && find_zip_entry(dir, dep.file.c_str())) {
      std::snprintf(error, sizeof error, "dependency '%s' would be written over the archive's '%s'", dep.entry.c_str(),
                    dep.file.c_str());
      status = -1;
    } else {
      out->push_back({"modules/" + dep.file, {}});
      status = entry_bytes(*e, &out->back().bytes);
    }
  }
  file_close(fd);
  // Every failure after the open, except a bad dependency list, reports through the error buffer,
  // which is copied here once.
  if (status != 0) *err = error;
  return status;
}

// Writes bytes as path, through a file beside it that is renamed into place.
int write_runtime_file(const fs::path& path, const std::vector<uint8_t>& bytes, std::string* err) {
  std::error_code ec;
  // Missing parent folders are created first; a folder that already exists is not an error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    *err = "cannot create " + path_utf8(path.parent_path()) + ": " + ec.message();
    return -1;
  }
  staged_output staged;
  if (stage_output(path, true, &staged, err) != 0) return -1;
  // An empty file skips fwrite and is committed as a zero-length file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), staged.file) != bytes.size()) {
    abandon_output(&staged);
    *err = "cannot write " + path_utf8(path);
    return -1;
  }
  return commit_output(&staged, err);
}

}  // namespace

int unpack_runtime(const pack_options& options, unpack_summary* summary, std::string* err) {
  const std::string& file = options.unpack_runtime;
  std::vector<uint8_t> packed;
  if (read_whole_file(path_from_utf8(file), &packed, err) != 0) return -1;
  trailer_place place;
  trailer_span span;
  // All three checks must pass: a trailer is found, it carries the tag, and it yields an archive
  // span.
  if (look_up_trailer(memory_source(packed), &place) != 0 || !trailer_has_tag(place.bytes) ||
      trailer_archive_span(place.bytes, place.end, &span) != 0) {
    *err = file + " is not a packed file: no archive trailer at its end or before its signature";
    return -1;
  }
  // One byte beyond the trailer's field, for the terminating NUL.
  char cache_name[trailer_cache_name_size + 1];
  read_trailer_cache_name(place.bytes, cache_name);
  // The name becomes part of a folder name, so it is checked before any path is built from it.
  if (!cache_name_is_safe(cache_name)) {
    *err = file + ": its cache name cannot stand in a directory name";
    return -1;
  }

  std::vector<uint8_t> launcher;
  std::string interpreter;
  bool whole_file = false;
  if (launcher_of(options, packed, span, &launcher, &interpreter, &whole_file, err) != 0) return -1;
  std::vector<launcher_payload_file> payload;
  if (read_launcher_payload(launcher, &payload, err) != 0) {
    *err = "launcher of " + file + ": " + *err;
    return -1;
  }
  // The payload's first file is the interpreter; it takes the name a run of this file gives it and
  // then carries the launcher's subsystem.
  payload.front().name = interpreter;
  if (stamp_interpreter(launcher, &payload.front().bytes, err) != 0) return -1;

  std::vector<runtime_file> natives;
  if (native_files(file, whole_file, &natives, err) != 0) {
    *err = file + ": " + *err;
    return -1;
  }

  // The default root is a qir-runtime folder beside the packed file.
  fs::path root = options.output.empty() ? path_from_utf8(file).parent_path() / "qir-runtime"
                                         : path_from_utf8(options.output);
  fs::path dir = root / (std::string("cache-") + cache_name);
  for (const launcher_payload_file& f : payload)
    if (write_runtime_file(dir / path_from_utf8(f.name), f.bytes, err) != 0) return -1;
  for (const runtime_file& f : natives)
    if (write_runtime_file(dir / path_from_utf8(f.path).make_preferred(), f.bytes, err) != 0) return -1;
  // The summary is filled only after every write has succeeded.
  summary->dir = path_utf8(dir);
  summary->payload_files = payload.size();
  summary->native_files = natives.size();
  return 0;
}
