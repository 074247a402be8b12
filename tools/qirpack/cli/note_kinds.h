// What each note of a pack means for the packed program. Notes are made where the
// search, the checks and the identity find something to say, as plain lines; they are
// told apart here, in one place, for --strict (which fails on those that mean the
// program may fail), --report and the hints that go with them.
#pragma once

#include <string>
#include <vector>

enum class note_kind {
  missing_module,      // a required module found nowhere, or found but not packable
  foreign_native,      // a native module found only as a library for another system
  computed_require,    // a require of a name qirpack cannot know
  recording_failed,    // a recording run that did not end with status 0
  does_not_compile,    // a Lua file that does not load as Lua 5.4
  missing_dependency,  // a DLL a native module imports, not found (the system may have it)
  optional_missing,    // an optional module found nowhere (listed, not noted)
  other,               // what the identity or the launcher says, and anything else
};

struct classified_note {
  std::string text;
  note_kind kind = note_kind::other;
  bool may_fail = false;  // the packed program may fail because of it: an error under --strict
  bool optional = false;  // about a module the program loads only if it is there
};

// The kind of a note from its text. names_loaded: the command says what computed requires
// load (--module, --record), so that they are no longer a reason for the program to fail.
classified_note classify_note(const std::string& text, bool names_loaded);

// The kind's name in a report: "missing-module", "computed-require", ...
const char* note_kind_name(note_kind kind);

// The module a missing_module note names ("module 'app.cli' not found ..." gives
// "app.cli"); empty for other notes.
std::string noted_module(const std::string& text);
