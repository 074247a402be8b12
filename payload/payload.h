// The payload table: the files the launcher carries in its own data, generated at
// build time (see gen_payload_table.cmake) and only read at run time.
#pragma once

#include <cstdint>

struct payload_chunk {
  uint64_t length;       // bytes in this chunk; 0 closes the list
  const uint8_t* bytes;  // nullptr in the closing entry
};

struct payload_record {
  const char* name;  // nullptr only in the closing record
  uint64_t size;     // sum of the chunk lengths
  const payload_chunk* chunks;
};

// Each file is cut into chunks of this many bytes; the last holds the rest.
// gen_payload_table.cmake reads the number from this line.
constexpr uint64_t payload_chunk_size = 30000;

// The 16 bytes (its text and a NUL) that stand right in front of the table in the
// image, so that a tool reading the launcher's file finds the table without its
// symbols (qirpack writes an installed runtime from it). Nothing else in a launcher
// holds them. gen_payload_table.cmake reads the text from this line.
constexpr char payload_table_marker[] = "__QIR_PAYLOAD__";
static_assert(sizeof payload_table_marker == 16);

// Record 0 is the interpreter; a record with no name closes the table.
extern "C" const payload_record qir_payload_table[];
