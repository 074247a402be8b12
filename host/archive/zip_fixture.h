// Test helper: writes small zip archives and packed files in memory, recording where
// each structure lies so that tests can damage one field at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct fixture_entry {
  std::string name;
  std::string data;
  int method;  // 0 stored, 8 deflate
};

struct fixture_zip {
  std::string bytes;
  std::vector<size_t> local_offsets;    // of each entry's local header
  std::vector<size_t> data_offsets;     // of each entry's (compressed) data
  std::vector<size_t> central_offsets;  // of each entry's central header
  size_t end_offset;                    // of the end-of-central-directory record
};

fixture_zip make_fixture_zip(const std::vector<fixture_entry>& entries);

// prefix, then the zip, then a trailer whose length covers zip plus cache name and marker.
std::string make_packed_file(const std::string& prefix, const std::string& zip);

// Writes bytes to a new file under the system's temp directory and returns its path.
std::string write_temp_file(const std::string& bytes);

void put_le16(std::string& s, size_t at, unsigned v);
void put_le32(std::string& s, size_t at, unsigned long v);
