// Repairing the payload's files in a cache directory after a start that failed.
#include "launcher/heal.h"

#include "launcher/extract.h"
#include "payload/payload.h"
#include "payload/payload_runs.h"
#include "pe/pe_headers.h"
#include "trace/trace.h"
#include "win/handle.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

constexpr DWORD compare_piece = DWORD{1} << 20;

// The loader's statuses for an image it cannot use: no valid image, a library not found
// (Wine's for a library that is no image), a library whose start failed, a signature
// that does not match.
constexpr uint32_t loader_statuses[] = {0xC000007B, 0xC0000135, 0xC0000142, 0xC0000428};

// The two bytes the stamp writes into a fresh interpreter and where, or none.
struct stamped_field {
  bool present = false;
  uint64_t at = 0;
  uint8_t value[2] = {0, 0};
};

// The launcher's Subsystem field comes from its own headers in memory, which are its
// file's; the field's place in the interpreter from the interpreter's first chunk.
stamped_field interpreter_stamp(const payload_record& interpreter) {
  stamped_field field;
  const auto* image = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  uint64_t own_at = 0;
  const payload_chunk& first = interpreter.chunks[0];
  if (!image || pe_subsystem_field(std::span<const uint8_t>(image, 4096), &own_at) != 0 || !first.bytes ||
      pe_subsystem_field(std::span<const uint8_t>(first.bytes, first.length), &field.at) != 0)
    return field;
  std::memcpy(field.value, image + own_at, 2);
  field.present = true;
  return field;
}

// Whether the file at path holds exactly record's bytes, with field's bytes in their
// place when it is present. Reads the file, the only place a run reads a payload file.
bool file_matches(const char* path, const payload_record& record, const stamped_field& field) {
  wchar_t* wide = wide_path(path);
  if (!wide) return true;  // cannot tell without memory: nothing to repair
  owned_handle file(CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  std::free(wide);
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) != record.size) return false;
  auto* piece = static_cast<uint8_t*>(std::malloc(compare_piece));
  if (!piece) return true;
  bool same = true;
  uint64_t offset = 0;
  payload_run run;
  for (const payload_chunk* c = record.chunks; same && next_payload_run(&c, &run);) {
    for (uint64_t done = 0; same && done < run.length;) {
      DWORD want = run.length - done < compare_piece ? static_cast<DWORD>(run.length - done) : compare_piece;
      DWORD got = 0;
      if (!ReadFile(file.get(), piece, want, &got, nullptr) || got != want) {
        same = false;
        break;
      }
      // The stamped bytes must be the stamp's; then they count as the payload's.
      for (uint64_t k = 0; field.present && k < 2; k++) {
        uint64_t at = field.at + k;
        if (at < offset || at >= offset + want) continue;
        if (piece[at - offset] != field.value[k]) same = false;
        piece[at - offset] = run.bytes[done + (at - offset)];
      }
      same = same && std::memcmp(piece, run.bytes + done, want) == 0;
      done += want;
      offset += want;
    }
  }
  std::free(piece);
  return same;
}

}  // namespace

bool start_error_may_be_damage(DWORD error) {
  switch (error) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

bool exit_status_may_be_damage(intptr_t status) {
  for (uint32_t loader_status : loader_statuses)
    if (status == static_cast<intptr_t>(loader_status)) return true;
  return false;
}

int heal_payload_files(const char* dir, const char* interpreter_name, const char* launcher_path) {
  int written = 0;
  for (const payload_record* r = qir_payload_table; r->name; r++) {
    bool interpreter = r == qir_payload_table;
    const char* name = interpreter ? interpreter_name : r->name;
    stamped_field field = interpreter ? interpreter_stamp(*r) : stamped_field{};
    char* path = payload_file_path(dir, name);
    if (!path) return -1;
    bool same = file_matches(path, *r, field);
    trace("heal %s: %s", path, same ? "the same as the payload" : "differs from the payload");
    std::free(path);
    if (same) continue;
    char* rewritten = nullptr;
    if (rewrite_file(r, name, dir, &rewritten, interpreter ? launcher_path : nullptr) != extract_written) return -1;
    written++;
  }
  return written;
}
