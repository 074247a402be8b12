// The launcher copy with the application's identity: its resource tree read, changed and
// written back into its resource section (pe_replace_section_data: in place when it
// fits, else the image rebuilt around the grown section), and the Subsystem set for
// --windowed. Every other section keeps its bytes, the clean slot's and the payload's
// included. The image checksum is the packed file's, set once the whole file is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_headers.h"
#include "tools/qirpack/image/identity.h"

// Reads the resource tree the image's resource directory names; an image without one
// gives an empty tree. 0, or -1 with a message.
int read_image_resources(const std::vector<uint8_t>& image, const pe_headers& h, resource_tree* tree, std::string* err);

// Rewrites image (a launcher's bytes) for an output at output_path. Leaves it unchanged
// when nothing differs (no option asks for a change). 0, or -1 with a
// message. *notes receives remarks for the user.
int rewrite_launcher_image(std::vector<uint8_t>* image, const identity_options& options, const identity_inputs& inputs,
                           const std::string& output_path, std::vector<std::string>* notes, std::string* err);
