#include "tools/qirpack/image/signature.h"

#include <cstring>

#include "byte_order/byte_order.h"
#include "pe/pe_checksum.h"
#include "pe/pe_headers.h"

bool remove_signature(std::vector<uint8_t>* bytes) {
  pe_headers h;
  pe_directory table;
  if (pe_parse_headers(*bytes, &h) != pe_status::ok || pe_certificate_table(*bytes, h, bytes->size(), &table) != 0)
    return false;
  // The zero bytes a signing tool adds in front of the table to align it stay: they are
  // not the table's, and the archive after them is found through its trailer.
  bytes->resize(table.address);
  std::memset(bytes->data() + table.entry_offset, 0, 8);
  // Signing recomputed the image checksum over the signed file; give back the one of
  // the file without its table, so that the launcher is byte for byte what it was
  // before it was signed. A zero checksum means none and stays zero.
  uint8_t* field = bytes->data() + h.checksum_offset;
  if (load_le32(field) != 0) store_le32(field, pe_image_checksum(*bytes, h.checksum_offset));
  return true;
}
