/*
 * Views a string's bytes as a span for pe/ and reads the Subsystem field's offset and value,
 * giving -1 when pe_subsystem_field fails.
 */
#include "tests/harness/pe_fields.h"

#include "byte_order/byte_order.h"
#include "pe/pe_headers.h"

std::span<const uint8_t> byte_span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

long subsystem_offset(const std::string& image) {
  uint64_t at = 0;
  return pe_subsystem_field(byte_span(image), &at) == 0 ? static_cast<long>(at) : -1;
}

int subsystem_of(const std::string& image) {
  long at = subsystem_offset(image);
  return at < 0 ? -1 : le16(byte_span(image), static_cast<uint64_t>(at));
}
