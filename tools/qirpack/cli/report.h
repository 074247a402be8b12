// --report FILE: what a pack put in the archive and why, as JSON (the schema is in
// tools/qirpack/README.md, "The report").
#pragma once

#include <string>

#include "tools/qirpack/cli/options.h"
#include "tools/qirpack/cli/pack.h"

// The report of a pack that ended with result (with its message err when it failed).
std::string report_json(const pack_options& options, const pack_summary& summary, pack_result result,
                        const std::string& err);

// text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string& text);

// What origin and by say, in words for -v: "required by main.lua:3".
std::string describe_origin(const packed_entry& entry);
