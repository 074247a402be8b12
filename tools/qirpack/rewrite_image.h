// The launcher copy with the application's identity: its resource tree read, changed and
// written as a new last section, the Subsystem set for --windowed, and the checksum
// recomputed. Every other byte of the launcher stays where it was, the clean slot and
// the payload included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qirpack/identity.h"

// Rewrites image (a launcher's bytes) for an output at output_path. Leaves it unchanged
// when nothing differs (no option given and no manifest to rename). 0, or -1 with a
// message. *notes receives remarks for the user.
int rewrite_launcher_image(std::vector<uint8_t>* image, const identity_options& options,
                           const identity_inputs& inputs, const std::string& output_path,
                           std::vector<std::string>* notes, std::string* err);
