// The payload a launcher carries, read from its file: the table behind its marker
// (payload/payload.h), whose addresses are those of the image at its preferred base,
// turned into file offsets through the section table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct launcher_payload_file {
  std::string name;  // the record's name (record 0: the interpreter's name in the table)
  std::vector<uint8_t> bytes;
};

// The payload files of the PE32+ image whose file is image, in table order. 0, or -1
// with a message: not a PE32+ image, no marker or more than one, a record, name or chunk
// outside the image's sections, chunks that do not add up to the record's size, a name
// that cannot stand as a file name.
int read_launcher_payload(const std::vector<uint8_t>& image, std::vector<launcher_payload_file>* out, std::string* err);

// Copies the Subsystem field of the image launcher into the image interpreter, as the
// launcher stamps an interpreter it has just written. 0, or -1 with a message when
// either has no such field.
int stamp_interpreter(const std::vector<uint8_t>& launcher, std::vector<uint8_t>* interpreter, std::string* err);
