#include "launcher/payload_source.h"

#include "pe/pe_image_file.h"
#include "win/module_path.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// The loaded image's headers lie in its first page.
constexpr size_t header_page = 4096;

struct payload_source {
  bool opened = false;  // an open was tried since the last close
  HANDLE file = INVALID_HANDLE_VALUE;
  uint8_t* buffer = nullptr;  // payload_source_piece bytes
  bool locked = false;        // the buffer is locked in memory
};
payload_source source;

const uint8_t* image_base() { return reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr)); }

// Reads size bytes at offset into the buffer; the count read (short at the end of the
// file, 0 on failure).
DWORD read_at(uint64_t offset, DWORD size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(source.file, source.buffer, size, &got, &at)) return 0;
  return got;
}

}  // namespace

int open_payload_source(const wchar_t* path) {
  close_payload_source();
  source.opened = true;
  // Read access with everything shared: the loader's own hold on the image, and any
  // scanner's, must not stop this open, nor this one anybody else's.
  source.file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (source.file == INVALID_HANDLE_VALUE) return -1;
  source.buffer = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, payload_source_piece, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // Made resident in one call rather than a fault per page at its first read: under
  // Wine that is one mlock, about 1 ms less for a 100 MiB file here. Windows may refuse
  // it for the working-set quota, which changes nothing.
  if (source.buffer) source.locked = VirtualLock(source.buffer, payload_source_piece) != 0;
  std::span<const uint8_t> image(image_base(), header_page);
  DWORD got = source.buffer ? read_at(0, header_page) : 0;
  if (got == 0 || !pe_same_image(std::span<const uint8_t>(source.buffer, got), image)) {
    close_payload_source();
    source.opened = true;  // memory it is, until the next close
    return -1;
  }
  return 0;
}

int write_payload_run(private_write* w, const payload_run& run) {
  if (run.length < payload_source_minimum) return private_write_bytes(w, run.bytes, static_cast<size_t>(run.length));
  if (!source.opened) {
    wchar_t* path = module_path_wide();  // the file this program was loaded from
    if (path) open_payload_source(path);
    source.opened = true;
    std::free(path);
  }
  const uint8_t* base = image_base();
  uint64_t done = 0, offset = 0;
  pe_headers h;
  std::span<const uint8_t> image(base, header_page);
  bool from_file = source.file != INVALID_HANDLE_VALUE && run.bytes >= base &&
                   pe_parse_headers(image, &h) == pe_status::ok &&
                   pe_file_offset_of(image, h, static_cast<uint64_t>(run.bytes - base), run.length, &offset) == 0;
  while (from_file && done < run.length) {
    uint64_t left = run.length - done;
    DWORD want = left < payload_source_piece ? static_cast<DWORD>(left) : static_cast<DWORD>(payload_source_piece);
    DWORD got = read_at(offset + done, want);
    if (got == 0) break;  // the rest from memory
    if (private_write_bytes(w, source.buffer, got) != 0) return -1;
    done += got;
  }
  return private_write_bytes(w, run.bytes + done, static_cast<size_t>(run.length - done));
}

void close_payload_source() {
  if (source.file != INVALID_HANDLE_VALUE) CloseHandle(source.file);
  if (source.locked) VirtualUnlock(source.buffer, payload_source_piece);
  if (source.buffer) VirtualFree(source.buffer, 0, MEM_RELEASE);
  source = payload_source{};
}
