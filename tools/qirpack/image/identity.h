// The packed application's own identity in its executable: icon group, version record,
// manifest and windowed subsystem, from qirpack's options to the launcher copy's
// resources.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/qirpack/image/icon_file.h"
#include "tools/qirpack/image/resource_tree.h"
#include "tools/qirpack/image/version_info.h"

struct identity_options {
  std::string icon_path;      // --icon
  std::string manifest_path;  // --manifest
  bool windowed = false;      // --windowed
  bool file_version_given = false;
  bool product_version_given = false;
  version_number file_version;                               // --file-version
  version_number product_version;                            // --product-version
  std::vector<std::pair<std::string, std::string>> strings;  // --version-string, in order
};

// The files named by the options, read and checked.
struct identity_inputs {
  std::vector<icon_image> icon;  // empty: keep the launcher's
  std::string manifest;          // empty: the launcher's, unchanged
};

// True when the options ask for a version record.
bool wants_version_record(const identity_options& options);

// Checks one --version-string argument, NAME=VALUE, and splits it. 0, or -1 with a
// message (no '=', an empty name, text that is not UTF-8).
int parse_version_string(const std::string& arg, std::pair<std::string, std::string>* out, std::string* err);

// Reads and checks the icon and manifest files. 0, or -1 with a message.
int load_identity_inputs(const identity_options& options, identity_inputs* inputs, std::string* err);

// The version record the options describe for an output at output_path: the standard
// strings (OriginalFilename and InternalName from the output's name, FileVersion and
// ProductVersion from the fixed fields), then the user's, which replace them by name.
version_record make_version_record(const identity_options& options, const std::string& output_path);

// Changes tree as the options ask: the first icon group and its images replaced, the
// version record replaced, the manifest replaced when one was given. *notes
// receives remarks for the user. 0, or -1 with a message.
int apply_identity(resource_tree* tree, const identity_options& options, const identity_inputs& inputs,
                   const std::string& output_path, std::vector<std::string>* notes, std::string* err);
