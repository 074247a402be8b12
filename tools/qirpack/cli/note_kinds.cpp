/*
 * Sorts a note's plain text into a note_kind by matching it against an ordered table of lead and
 * mark phrases, and from the same match decides whether the note may make the packed program fail
 * and whether it is about an optional module. classify_note walks the table, note_kind_name gives
 * the report's word for a kind, and noted_module reuses classify_note to pull out the quoted
 * module name. A note whose wording fits no row is kind other with both flags false.
 */
#include "tools/qirpack/cli/note_kinds.h"

#include <string_view>

namespace {

// A note's kind by its words: it begins with lead and holds mark.
struct note_pattern {
  std::string_view lead;
  std::string_view mark;
  note_kind kind;
  bool may_fail;
  // Set only by the last row; the kind it gives stays other.
  bool optional = false;
};

// In order: the first row that fits gives the kind.
constexpr note_pattern patterns[] = {
    {"module '", "' not found (", note_kind::missing_module, true},
    {"module '", ": unsafe archive name", note_kind::missing_module, true},
    {"native module '", "cannot run on Windows x64", note_kind::foreign_native, true},
    {"", ": require of a computed name:", note_kind::computed_require, true},
    {"recording run ", ": failed", note_kind::recording_failed, true},
    {"", "does not load as Lua 5.4", note_kind::does_not_compile, true},
    {"native module ", " imports ", note_kind::missing_dependency, false},
    // An optional module only the shipped set has: the program goes on without it, as here.
    {"", ": optional module '", note_kind::other, false, true},
};

}  // namespace

// The first row that fits wins, so a "native module '" note lacking the Windows x64 mark can still
// fall to the missing_dependency row; an empty lead fits any text.
classified_note classify_note(const std::string& text, bool names_loaded) {
  classified_note note{text};
  for (const note_pattern& p : patterns) {
    if (!text.starts_with(p.lead) || text.find(p.mark) == std::string::npos) continue;
    note.kind = p.kind;
    // A computed require stops counting as a failure once the command names what computed requires
    // load; every other kind keeps its row's may_fail.
    note.may_fail = p.may_fail && !(p.kind == note_kind::computed_require && names_loaded);
    note.optional = p.optional;
    break;
  }
  return note;
}

const char* note_kind_name(note_kind kind) {
  switch (kind) {
    case note_kind::missing_module:
      return "missing-module";
    case note_kind::foreign_native:
      return "foreign-native";
    case note_kind::computed_require:
      return "computed-require";
    case note_kind::recording_failed:
      return "recording-failed";
    case note_kind::does_not_compile:
      return "does-not-compile";
    case note_kind::missing_dependency:
      return "missing-dependency";
    case note_kind::optional_missing:
      return "optional-missing";
    case note_kind::other:
      return "other";
  }
  return "other";
}

// A missing_module match means the text begins with "module '", so the first quote is at index 7
// and the name runs to the next quote; with no closing quote the result is empty.
std::string noted_module(const std::string& text) {
  if (classify_note(text, false).kind != note_kind::missing_module) return "";
  size_t start = text.find('\'') + 1;
  size_t end = text.find('\'', start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}
