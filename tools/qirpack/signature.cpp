#include "tools/qirpack/signature.h"

#include <cstring>

#include "pe/pe_headers.h"

bool remove_signature(std::vector<uint8_t>* bytes) {
  pe_headers h;
  pe_directory table;
  if (pe_parse_headers(*bytes, &h) != pe_status::ok ||
      pe_certificate_table(*bytes, h, bytes->size(), &table) != 0)
    return false;
  // The zero bytes a signing tool adds in front of the table to align it stay: they are
  // not the table's, and the archive after them is found through its trailer.
  bytes->resize(table.address);
  std::memset(bytes->data() + table.entry_offset, 0, 8);
  return true;
}
