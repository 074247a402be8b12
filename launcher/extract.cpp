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

}  // namespace

extract_result extract_file(const payload_record* record, const char* name, const char* dir, char** out_path,
                            const char* stamp_from) {
  size_t size = std::strlen(dir) + std::strlen(name) + 2;
  char* path = static_cast<char*>(std::malloc(size));
  *out_path = path;
  if (!path) {
    errno = ENOMEM;
    return extract_failed;
  }
  std::snprintf(path, size, "%s/%s", dir, name);
  wchar_t* wide = wide_path(path);
  if (!wide) return not_extracted(nullptr, ENOMEM);

  // One open, a size query and a security query decide a warm start: no content is read.
  trust_result why = trust_ok;
  switch (private_file_presence(wide, record->size, &why)) {
    case file_present:
      std::free(wide);
      return extract_present;
    case file_not_a_file:
      return not_extracted(wide, EACCES);  // as opening a directory for writing reports
    case file_distrusted:
      report_refusal(path, why);
      break;
    case file_absent:
    case file_wrong_size:
      break;
  }

  private_write w;
  if (private_write_begin(&w, wide, stamp_from ? path : nullptr) != 0) return not_extracted(wide, errno_of_write(w));
  payload_run run;
  for (const payload_chunk* c = record->chunks; next_payload_run(&c, &run);)
    if (write_payload_run(&w, run) != 0) return not_extracted(wide, errno_of_write(w));
  // The copy is still held open; its sharing lets the stamp open it by name.
  if (stamp_from) stamp_subsystem(stamp_from, w.narrow_part);

  switch (private_write_commit(&w, record->size)) {
    case place_written:
      remember_written(wide, path, stamp_from != nullptr);
      return extract_written;
    case place_present:
      remember_written(wide, path, stamp_from != nullptr);  // another launcher's, just written too
      return extract_present;
    case place_failed:
      break;
  }
  return not_extracted(wide, errno_of_write(w));
}

const char* settle_written_files(bool* interpreter) {
  for (size_t i = 0; i < written_count; i++) {
    DWORD error = 0;
    if (await_private_file(written_files[i].wide, &error) != 0) {
      *interpreter = written_files[i].interpreter;
      errno = errno_of_system_error(error);
      return written_files[i].path;
    }
  }
  return nullptr;
}
