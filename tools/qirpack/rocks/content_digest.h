// A digest of what a build depends on: texts and files' bytes, each framed by its kind
// and length, so that no two different sequences of inputs give the same stream.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sha1/sha1.h"

struct content_digest {
  sha1_context ctx;
};

void digest_start(content_digest* d);
void digest_text(content_digest* d, std::string_view label, std::string_view text);
// The file's bytes under label. 0, or -1 with a message.
int digest_file(content_digest* d, std::string_view label, const std::filesystem::path& file, std::string* err);
// The digest in lower-case hex.
std::string digest_hex(content_digest* d);
