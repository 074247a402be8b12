// Writing one payload file into the private directory, through the private-file writer.
//
// Several launchers may fill one cache directory at once, and Windows neither starts a
// program whose file another process holds open for writing nor lets a running
// program's file be opened for writing. So a file is never written under its final
// name: each launcher writes its own copy beside it, completes it (the interpreter
// stamped too), and moves it into place in one step. A file under its final name is
// therefore always complete, and a launcher that loses the race uses the winner's file.
#include "launcher/extract.h"

#include "launcher/payload_source.h"
#include "launcher/stamp_subsystem.h"
#include "private_dir/dir_security.h"
#include "private_file/private_file.h"
#include "trace/trace.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The files this run wrote, for settle_written_files; they live until the process ends.
struct written_file {
  wchar_t* wide;
  const char* path;  // as composed for the messages
  bool interpreter;
};
written_file* written_files;
size_t written_count;
size_t settled_count;  // the first this many of them have been waited for

void remember_written(wchar_t* wide, const char* path, bool interpreter) {
  void* grown = std::realloc(written_files, (written_count + 1) * sizeof *written_files);
  if (!grown) {
    std::free(wide);
    return;
  }
  written_files = static_cast<written_file*>(grown);
  written_files[written_count++] = {wide, path, interpreter};
}

// Frees wide and sets errno: extract_failed.
extract_result not_extracted(wchar_t* wide, int error) {
  std::free(wide);
  errno = error;
  return extract_failed;
}

// errno of a failed write: the move reports what opening the target would have.
int errno_of_write(const private_write& w) {
  if (w.failed == step_move) return w.error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
  return errno_of_system_error(w.error);
}

// The composed path "dir/name" (*out_path, newly allocated) and its wide form, or
// nullptr with errno set.
wchar_t* compose_path(const char* name, const char* dir, char** out_path) {
  char* path = payload_file_path(dir, name);
  *out_path = path;
  if (!path) {
    errno = ENOMEM;
    return nullptr;
  }
  wchar_t* wide = wide_path(path);
  if (!wide) errno = ENOMEM;
  return wide;
}

// Writes record's bytes to a copy beside path and moves it into place: as a commit,
// which leaves a complete file that another writer put there first, or with replace
// over whatever stands there. Takes wide.
extract_result write_record(const payload_record* record, const char* path, wchar_t* wide, const char* stamp_from,
                            bool replace) {
  double started = trace_ms();
  private_write w;
  if (private_write_begin(&w, wide, stamp_from ? path : nullptr) != 0) return not_extracted(wide, errno_of_write(w));
  payload_run run;
  for (const payload_chunk* c = record->chunks; next_payload_run(&c, &run);)
    if (write_payload_run(&w, run) != 0) return not_extracted(wide, errno_of_write(w));
  // The copy is still held open; its sharing lets the stamp open it by name.
  if (stamp_from) stamp_subsystem(stamp_from, w.narrow_part);

  switch (replace ? private_write_replace(&w) : private_write_commit(&w, record->size)) {
    case place_written:
      trace("file %s: written, %llu bytes in %.1f ms", path, static_cast<unsigned long long>(record->size),
            trace_ms() - started);
      remember_written(wide, path, stamp_from != nullptr);
      return extract_written;
    case place_present:
      trace("file %s: present, just written by another process", path);
      remember_written(wide, path, stamp_from != nullptr);  // another launcher's, just written too
      return extract_present;
    case place_failed:
      break;
  }
  trace("file %s: cannot be written: error %lu", path, w.error);
  return not_extracted(wide, errno_of_write(w));
}

}  // namespace

char* payload_file_path(const char* dir, const char* name) {
  size_t size = std::strlen(dir) + std::strlen(name) + 2;
  char* path = static_cast<char*>(std::malloc(size));
  if (path) std::snprintf(path, size, "%s/%s", dir, name);
  return path;
}

extract_result extract_file(const payload_record* record, const char* name, const char* dir, char** out_path,
                            const char* stamp_from) {
  wchar_t* wide = compose_path(name, dir, out_path);
  if (!wide) return extract_failed;
  const char* path = *out_path;

  // One open, a size query and a security query decide a warm start: no content is read.
  trust_result why = trust_ok;
  switch (private_file_presence(wide, record->size, &why)) {
    case file_present:
      trace("file %s: present, %llu bytes", path, static_cast<unsigned long long>(record->size));
      std::free(wide);
      return extract_present;
    case file_not_a_file:
      trace("file %s: not a file", path);
      return not_extracted(wide, EACCES);  // as opening a directory for writing reports
    case file_distrusted:
      report_refusal(path, why);
      break;
    case file_absent:
      trace("file %s: absent", path);
      break;
    case file_wrong_size:
      trace("file %s: of another size than %llu bytes", path, static_cast<unsigned long long>(record->size));
      break;
  }
  return write_record(record, path, wide, stamp_from, false);
}

extract_result rewrite_file(const payload_record* record, const char* name, const char* dir, char** out_path,
                            const char* stamp_from) {
  wchar_t* wide = compose_path(name, dir, out_path);
  if (!wide) return extract_failed;
  return write_record(record, *out_path, wide, stamp_from, true);
}

const char* settle_written_files(bool* interpreter) {
  for (size_t i = settled_count; i < written_count; i++, settled_count = i) {
    DWORD error = 0;
    double started = trace_ms();
    if (await_private_file(written_files[i].wide, &error) != 0) {
      trace("settle %s: cannot be opened to start or load it: error %lu", written_files[i].path, error);
      *interpreter = written_files[i].interpreter;
      errno = errno_of_system_error(error);
      return written_files[i].path;
    }
    trace("settle %s: can be opened to start or load it, after %.1f ms", written_files[i].path, trace_ms() - started);
  }
  return nullptr;
}
