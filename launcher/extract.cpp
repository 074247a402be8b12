// Writing one payload file into the private directory.
//
// Several launchers may fill one cache directory at once, and Windows neither starts a
// program whose file another process holds open for writing nor lets a running
// program's file be opened for writing. So a file is never written under its final
// name: each launcher writes its own copy beside it, completes it (the interpreter
// stamped too), and moves it into place in one step. A file under its final name is
// therefore always complete, and a launcher that loses the race uses the winner's file.
#include "launcher/launcher.h"

#include "private_dir/dir_security.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A file that another account owns or may change is written again, like one of the
// wrong size. The directory admits only trusted accounts, so once the file is the
// launcher's own nobody else can swap it.
enum presence { absent, present, wrong_size, not_a_file, distrusted };

presence check_presence(const char* path, uint64_t size, bool report) {
  struct _stat64 st;
  if (_stat64(path, &st) != 0) return absent;
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return not_a_file;
  if (static_cast<uint64_t>(st.st_size) != size) return wrong_size;
  trust_result trust = check_private_file(path);
  if (trust == trust_ok) return present;
  if (report) report_refusal(path, trust);
  return distrusted;
}

// Writes the record's chunks to a new file at path; 0, or -1 with errno set.
int write_chunks(const payload_record* record, const char* path) {
  int fd = create_private_file(path);
  if (fd < 0) return -1;
  for (const payload_chunk* c = record->chunks; c->length != 0; c++) {
    if (_write(fd, c->bytes, static_cast<unsigned>(c->length)) != static_cast<int>(c->length)) {
      if (errno == 0) errno = ENOSPC;
      int saved = errno;
      _close(fd);
      errno = saved;
      return -1;
    }
  }
  if (_close(fd) != 0) return -1;
  _chmod(path, 0750);
  return 0;
}

extract_result discard(char* part, int error) {
  _unlink(part);
  std::free(part);
  errno = error;
  return extract_failed;
}

}  // namespace

extract_result extract_file(const payload_record* record, const char* name, const char* dir,
                            char** out_path, const char* stamp_from) {
  size_t size = std::strlen(dir) + std::strlen(name) + 2;
  char* path = static_cast<char*>(std::malloc(size));
  *out_path = path;
  if (!path) {
    errno = ENOMEM;
    return extract_failed;
  }
  std::snprintf(path, size, "%s/%s", dir, name);

  // A status query and a security query decide a warm start: no content is read.
  switch (check_presence(path, record->size, true)) {
    case present:
      return extract_present;
    case not_a_file:
      errno = EACCES;  // as opening a directory for writing reports
      return extract_failed;
    case absent:
    case wrong_size:
    case distrusted:
      break;
  }

  // The process id keeps the copies of concurrent launchers apart; a leftover of the
  // same name belongs to a process that has ended, and is overwritten.
  size_t part_size = size + 32;
  char* part = static_cast<char*>(std::malloc(part_size));
  if (!part) {
    errno = ENOMEM;
    return extract_failed;
  }
  std::snprintf(part, part_size, "%s.%d.part", path, _getpid());

  if (write_chunks(record, part) != 0) return discard(part, errno);
  if (stamp_from) stamp_subsystem(stamp_from, part);

  if (MoveFileExA(part, path, 0)) {
    std::free(part);
    return extract_written;
  }
  DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
    return discard(part, error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);

  // Another launcher got there first, or a broken-off write of an older kind left a
  // file of the wrong size: use the first, replace the second.
  switch (check_presence(path, record->size, false)) {
    case present:
      _unlink(part);
      std::free(part);
      return extract_present;
    case not_a_file:
      return discard(part, EACCES);
    case absent:
    case wrong_size:
    case distrusted:
      break;
  }
  if (MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING)) {
    std::free(part);
    return extract_written;
  }
  return discard(part, EACCES);
}
