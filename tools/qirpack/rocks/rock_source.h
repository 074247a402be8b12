// Where a rock's source and its rockspec are, as --build-native SOURCE names them: a
// folder, an archive (.tar.gz, .tgz, .zip, or a source rock .src.rock that holds the
// rockspec and the source's own archive), or the rockspec file itself.
#pragma once

#include <filesystem>
#include <string>

#include "tools/qirpack/rocks/rockspec.h"

struct rock_source {
  std::filesystem::path rockspec_file;
  rockspec spec;
  std::filesystem::path root;     // where the rockspec's paths start
  std::filesystem::path scratch;  // the folder an archive was unpacked into; empty for none
};

// Finds, reads and evaluates the rockspec of source, and its source root:
// - a rockspec file: it, with the folder that holds it as the root (its parent, for a
//   file in a folder named "rockspecs");
// - a folder: the one rockspec at its top or in its "rockspecs" folder; of several,
//   the one whose version is the source's own (the folder is named NAME-VERSION, or its
//   debian/changelog names that upstream version); otherwise they are named and refused;
// - an archive: unpacked into a scratch folder, then as a folder (an archive that holds
//   one folder only: that folder). The root of a source rock is its source archive,
//   unpacked in turn; else the folder source.dir names, where it exists.
// A rockspec that does not run is refused with Lua's message. 0, or -1 with a message;
// call close_rock_source either way.
int open_rock_source(const std::string& source, rock_source* out, std::string* err);

// A rockspec kept apart from its source (the project's own, for a source that carries
// none or a wrong one), read for the source folder root. 0, or -1 with a message.
int open_rock_with_rockspec(const std::filesystem::path& rockspec_file, const std::filesystem::path& root,
                            rock_source* out, std::string* err);

// Removes the scratch folder, if any.
void close_rock_source(rock_source* source);
