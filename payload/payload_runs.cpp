#include "payload/payload_runs.h"

bool next_payload_run(const payload_chunk** chunk, payload_run* run) {
  const payload_chunk* c = *chunk;
  *run = payload_run{};
  if (c->length == 0) return false;
  run->bytes = c->bytes;
  run->length = c->length;
  // Compared as addresses, not as pointers into one array: the chunks may point into
  // different objects.
  for (c++; c->length != 0; c++) {
    if (reinterpret_cast<uintptr_t>(c->bytes) != reinterpret_cast<uintptr_t>(run->bytes) + run->length) break;
    run->length += c->length;
  }
  *chunk = c;
  return true;
}
