// The PE fields the end-to-end tests look at in files held in a string, read through pe/.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::span<const uint8_t> byte_span(const std::string& bytes);

// Offset of the 2-byte Subsystem field (pe_subsystem_field), or -1 when the headers do
// not lead to one.
long subsystem_offset(const std::string& image);

// The Subsystem value, or -1 when the headers do not lead to it.
int subsystem_of(const std::string& image);
