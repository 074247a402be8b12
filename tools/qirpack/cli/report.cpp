/*
 * Builds the JSON text of --report from a pack's options, summary and result, and the -v wording
 * of an entry's origin. Every string value passes through json_string. json_string walks the text
 * one UTF-8 sequence at a time with utf8_length. It copies valid sequences, escapes quotes,
 * backslashes and control bytes, and replaces each byte that starts no valid sequence with U+FFFD.
 * report_json writes fixed keys in a fixed order, then three arrays with each element on its own
 * indented line.
 */
#include "tools/qirpack/cli/report.h"

#include <cstdio>

#include "qir_version.h"

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
size_t utf8_length(const std::string& text, size_t i) {
  // Classifies by the lead byte's high bits: below 0x80 is one byte, 110xxxxx two, 1110xxxx three,
  // 11110xxx four; a bare continuation byte or 0xf8 and above gives 0.
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut short by the end of the text is rejected: 0xc3 as the last byte gives n 2, and
  // i + 2 is past the size, so the result is 0.
  if (n == 0 || i + n > text.size()) return 0;
  // Each following byte must be a continuation byte, 10xxxxxx.
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 0;
  // Lead bytes 0xc0 and 0xc1 can only form two-byte encodings of values below 0x80.
  if (n == 2 && c < 0xc2) return 0;  // an overlong form
  return n;
}

const char* reason_name(left_out_reason why) {
  switch (why) {
    case left_out_reason::version_control:
      return "version-control";
    case left_out_reason::editor_file:
      return "editor-file";
    case left_out_reason::own_temporary:
      return "qirpack-temporary";
    case left_out_reason::exclude:
      return "exclude";
    case left_out_reason::exclude_module:
      return "exclude-module";
    case left_out_reason::output:
      return "output";
  }
  // Reached only for a value outside the listed enumerators, which then prints as an empty string.
  return "";
}

const char* result_name(pack_result result) {
  switch (result) {
    case pack_result::packed:
      return "packed";
    case pack_result::failed:
      return "failed";
    case pack_result::usage_error:
      return "usage-error";
  }
  return "";
}

// An empty text is written as JSON null, so a field cannot tell an empty value from a missing one.
std::string json_or_null(const std::string& text) { return text.empty() ? "null" : json_string(text); }

std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // i advances by the length of each valid sequence, or by one byte for an invalid one.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = utf8_length(text, i);
    // An invalid byte is replaced alone and the walk resumes at the next byte. So "\xc0\xaf" gives
    // two replacement characters: 0xc0 fails the overlong check, and 0xaf is a bare continuation
    // byte.
    if (n == 0) {
      out += "\xef\xbf\xbd";
      i++;
      continue;
    }
    // Only single-byte sequences can match these branches, since every accepted multibyte lead
    // byte is 0xc2 or above; those fall through to the copy.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

std::string describe_origin(const packed_entry& e) {
  const std::string& by = e.by;
  if (e.origin == "folder") return "in the folder input " + by;
  if (e.origin == "file") return "given as " + by;
  if (e.origin == "require") return "required by " + by;
  if (e.origin == "optional") return "required behind pcall by " + by;
  if (e.origin == "module") return "given with --module";
  if (e.origin == "package") return "a module of the package " + by;
  if (e.origin == "string") return "named as a string at " + by;
  if (e.origin == "recorded") return "loaded by a recording run";
  if (e.origin == "dependency") return "a DLL a native module imports";
  if (e.origin == "built") return "built from source";
  if (e.origin == "made") return "written by qirpack";
  // An origin without a wording here is shown as its raw name followed by by, when by is not
  // empty.
  return e.origin + (by.empty() ? "" : " " + by);
}

std::string report_json(const pack_options& options, const pack_summary& summary, pack_result result,
                        const std::string& err) {
  std::string out = "{\n";
  out += "  \"report\": 1,\n";
  out += "  \"tool\": " + json_string(std::string("qirpack ") + QIR_VERSION) + ",\n";
  out += "  \"output\": " + json_string(options.output) + ",\n";
  out += "  \"format\": " + json_string(options.archive_only ? "archive" : "executable") + ",\n";
  out += "  \"result\": " + json_string(result_name(result)) + ",\n";
  // error and cache_name each appear only for their own outcome: error is null on a packed result,
  // and cache_name is null on any other result.
  out += "  \"error\": " + json_or_null(result == pack_result::packed ? std::string() : err) + ",\n";
  out += "  \"strict\": " + json_bool(options.strict) + ",\n";
  out += "  \"cache_name\": " + json_or_null(result == pack_result::packed ? summary.cache_name : "") + ",\n";
  out += "  \"entries\": [";
  for (size_t i = 0; i < summary.entries.size(); i++) {
    const packed_entry& e = summary.entries[i];
    // A comma goes before every element but the first, so no trailing comma is written.
    out += i ? ",\n    " : "\n    ";
    // shipped is derived, not stored: it is true whenever the entry's comment contains the word
    // shipped anywhere.
    out += "{\"name\": " + json_string(e.name) + ", \"origin\": " + json_string(e.origin) +
           ", \"by\": " + json_or_null(e.by) +
           ", \"shipped\": " + json_bool(e.comment.find("shipped") != std::string::npos) +
           ", \"comment\": " + json_string(e.comment) + ", \"source\": " + json_or_null(e.source) +
           ", \"size\": " + std::to_string(e.size) + ", \"stored_size\": " + std::to_string(e.stored_size) +
           ", \"method\": " + json_string(e.method) + "}";
  }
  // An empty array closes on the same line as its opening bracket, and a non-empty one closes on
  // its own line. The comma is there because more keys follow; notes, the last key, closes without
  // it.
  out += summary.entries.empty() ? "],\n" : "\n  ],\n";
  out += "  \"left_out\": [";
  for (size_t i = 0; i < summary.left_out.size(); i++) {
    const left_out_item& item = summary.left_out[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"path\": " + json_string(item.path) + ", \"reason\": " + json_string(reason_name(item.why)) +
           ", \"folder\": " + json_bool(item.folder) + "}";
  }
  out += summary.left_out.empty() ? "],\n" : "\n  ],\n";
  out += "  \"notes\": [";
  for (size_t i = 0; i < summary.notes.size(); i++) {
    const classified_note& n = summary.notes[i];
    out += i ? ",\n    " : "\n    ";
    out += "{\"text\": " + json_string(n.text) + ", \"kind\": " + json_string(note_kind_name(n.kind)) +
           ", \"may_fail\": " + json_bool(n.may_fail) + ", \"optional\": " + json_bool(n.optional) + "}";
  }
  out += summary.notes.empty() ? "]\n" : "\n  ]\n";
  return out + "}\n";
}
