/*
 * Implements the qirzip C interface over one open descriptor. qz_open locates the archive and
 * reads its central directory once, keeping both in a heap qz_archive. Every later call looks
 * entries up in that directory and reads them through the same descriptor. The handle owns the
 * descriptor until qz_close.
 */
#include "host/archive/qirzip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/archive/file_io.h"
#include "host/archive/locate.h"
#include "host/archive/zip_directory.h"
#include "host/archive/zip_read.h"

struct qz_archive {
  int fd;
  archive_range range;
  zip_directory dir;
  // Kept so that read errors long after qz_open can still name the file.
  std::string path;
};

qz_archive* qz_open(const char* path, int whole_file, char* error, size_t error_size) {
  int fd = file_open_read(path);
  if (fd < 0) {
    snprintf(error, error_size, "cannot open %s: %s", path, strerror(errno));
    return nullptr;
  }
  // Allocated before the archive is located, so that either failure below can release the
  // descriptor and the struct through qz_close alone.
  qz_archive* a = new qz_archive{fd, {}, {}, path};
  if (locate_archive(fd, path, whole_file, &a->range, error, error_size) != 0 ||
      read_zip_directory(fd, path, a->range, &a->dir, error, error_size) != 0) {
    qz_close(a);
    return nullptr;
  }
  return a;
}

int qz_contains(const qz_archive* archive, const char* name) { return find_zip_entry(archive->dir, name) != nullptr; }

char* qz_read(const qz_archive* archive, const char* name, size_t* size, char* error, size_t error_size) {
  const zip_entry* entry = find_zip_entry(archive->dir, name);
  if (!entry) {
    snprintf(error, error_size, "no file '%s' in the application archive", name);
    return nullptr;
  }
  // The returned buffer is released with free, as qz_check_entries does, which is what qz_free
  // calls.
  return read_zip_entry(archive->fd, archive->path.c_str(), archive->range, archive->dir, *entry, size, error,
                        error_size);
}

int qz_entry_size(const qz_archive* archive, const char* name, unsigned long long* size) {
  const zip_entry* entry = find_zip_entry(archive->dir, name);
  if (!entry) return -1;
  *size = entry->size;
  return 0;
}

// Stops at the first entry that fails and leaves that entry's message in error. Each buffer is
// freed before the next read, so at most one entry is in memory at a time.
int qz_check_entries(const qz_archive* archive, char* error, size_t error_size) {
  for (const zip_entry& entry : archive->dir.entries) {
    size_t size = 0;
    char* data = read_zip_entry(archive->fd, archive->path.c_str(), archive->range, archive->dir, entry, &size, error,
                                error_size);
    if (!data) return -1;
    free(data);
  }
  return 0;
}

void qz_free(void* buffer) { free(buffer); }

// Accepts nullptr, so callers may call it without checking whether qz_open succeeded.
void qz_close(qz_archive* archive) {
  if (!archive) return;
  file_close(archive->fd);
  delete archive;
}
