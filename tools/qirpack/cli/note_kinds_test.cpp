/*
 * Checks classify_note against sample notes worded as the search, the checks and the identity
 * produce them, one or more per pattern and some that must fall to other, then checks
 * noted_module. Each case asserts the kind, the may_fail flag and that the text comes back
 * unchanged; later expectations cover the names_loaded switch and the optional flag. A case guards
 * the pattern table only while its text matches the wording actually produced.
 */
#include "tools/qirpack/cli/note_kinds.h"

#include <gtest/gtest.h>

namespace {

// The notes as the search, the checks and the identity word them today.
TEST(NoteKinds, TellsWhatMayMakeTheProgramFail) {
  struct note_case {
    const char* text;
    note_kind kind;
    bool may_fail;
  };
  // The checks after the loop pick cases by index: the missing module at 0, the computed require
  // at 3 and the optional module last, so reordering the list changes what they test.
  const note_case cases[] = {
      {"module 'gone' not found (required by main.lua:2); not packed", note_kind::missing_module, true},
      {"module 'x' found as /p/x.lua: unsafe archive name \"a:b\": contains a colon; not packed",
       note_kind::missing_module, true},
      {"native module 'lfs' (required by main.lua:1) found as /usr/lib/x86_64-linux-gnu/lua/5.4/lfs.so, which is "
       "not a Windows image: not packed; it cannot run on Windows x64, give the module's Windows build (a .dll) "
       "with --cpath or as a file",
       note_kind::foreign_native, true},
      {"main.lua:7: require of a computed name: qirpack cannot tell which modules it loads; pack them with --module "
       "NAME or --module 'PACKAGE.*', or record a run with --record",
       note_kind::computed_require, true},
      {"recording run 1 (lua5.4 main.lua x): failed: exit status 3; modules it did not reach are not recorded",
       note_kind::recording_failed, true},
      {"main.lua does not load as Lua 5.4 (main.lua:1: unexpected symbol near '+'): the packed program fails the "
       "same way when it loads it",
       note_kind::does_not_compile, true},
      {"lib/x.lua is stored as it is: it does not load as Lua 5.4 (lib/x.lua:2: 'end' expected), and the host will "
       "say the same if it is required",
       note_kind::does_not_compile, true},
      {"native module zip.dll imports absent.dll, found neither beside it nor in the cpath's folders; not packed "
       "(the system may provide it)",
       note_kind::missing_dependency, false},
      {"added activeCodePage UTF-8 to the manifest: the launcher needs it", note_kind::other, false},
      {"launcher qirl.exe is signed; its signature is left out of the output", note_kind::other, false},
      {"main.lua:4: optional module 'cjson' not packed: only qirpack's shipped modules have it and lua5.4 does not "
       "find it on this machine, so the packed program goes on without it as lua5.4 main.lua does here; to pack it, "
       "give --module cjson",
       note_kind::other, false},
  };
  // Every case here runs with names_loaded false, which is why the computed require is expected to
  // fail.
  for (const note_case& c : cases) {
    classified_note note = classify_note(c.text, false);
    EXPECT_EQ(note.kind, c.kind) << c.text;
    EXPECT_EQ(note.may_fail, c.may_fail) << c.text;
    EXPECT_EQ(note.text, c.text);
  }
  // A command that says what computed requires load (--module, --record) is past that note.
  EXPECT_FALSE(classify_note(cases[3].text, true).may_fail);
  // names_loaded clears may_fail only for computed requires; a missing module may still fail.
  EXPECT_TRUE(classify_note(cases[0].text, true).may_fail);
  // Only the optional-module note sets optional, while its kind stays other.
  EXPECT_TRUE(classify_note(cases[std::size(cases) - 1].text, false).optional);
  EXPECT_FALSE(classify_note(cases[0].text, false).optional);
}

// The name is the text between the first pair of single quotes, and only for a missing_module
// note; any other kind gives the empty string.
TEST(NoteKinds, NamesTheMissingModule) {
  EXPECT_EQ(noted_module("module 'app.cli' not found (required by main.lua:1); not packed"), "app.cli");
  EXPECT_EQ(noted_module("main.lua:7: require of a computed name: ..."), "");
}

}  // namespace
