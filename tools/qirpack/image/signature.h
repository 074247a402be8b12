// A signed launcher: packing appends to the image and so breaks its signature, which
// would then only make Windows refuse or warn. qirpack removes it; sign the packed
// file instead.
#pragma once

#include <cstdint>
#include <vector>

// When bytes, a PE image, end in a certificate table that its security directory names,
// cuts the table off, clears the directory entry and recomputes a non-zero image
// checksum: true. Otherwise leaves bytes as
// they are: false.
bool remove_signature(std::vector<uint8_t>* bytes);
