/*
 * Tests the manifest checks and the code-page edits on the launcher's real manifest and on small
 * inline texts. Each refused input must return -1 and also give a message from its own error path.
 * After each code-page edit, the text must read back the value and still pass check_manifest.
 */
#include "tools/qirpack/image/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// The launcher's own manifest, as the build embeds it.
std::string launcher_manifest() {
  // The file is read in binary mode, so a byte-order mark and line endings reach check_manifest
  // unchanged. A file that cannot be opened gives an empty string, which the check then refuses.
  std::ifstream in(QIR_SOURCE_DIR "/resources/qir.manifest", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The declaration and a comment holding "<comment>" confirm that such markup is skipped rather
// than read as tags.
const char* const minimal = "<?xml version=\"1.0\"?>\n<!-- a <comment> -->\n"
                            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                            "<assemblyIdentity type=\"win32\" name=\"Mine\" version=\"1.0.0.0\"/></assembly>\n";

TEST(Manifest, ChecksAcceptManifestsAndNameTheFault) {
  std::string err;
  EXPECT_EQ(check_manifest(launcher_manifest(), &err), 0) << err;
  EXPECT_EQ(check_manifest(minimal, &err), 0) << err;
  // The same manifest behind a UTF-8 byte-order mark must still pass.
  EXPECT_EQ(check_manifest(std::string("\xEF\xBB\xBF") + minimal, &err), 0) << err;
  // A prefixed root and a quoted '>' inside an attribute must both be accepted.
  EXPECT_EQ(check_manifest("<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" "
                           "a='x>y'></asmv1:assembly>",
                           &err),
            0)
      << err;
  // Each text fails at one check: no tags, the wrong root, an empty root, a mismatched end tag, an
  // unclosed element, two roots, an unterminated comment, an unclosed quote, or a byte that UTF-8
  // never uses.
  struct bad_case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "root element is not <assembly>"},
      {"plain text", "root element is not <assembly>"},
      {"<html></html>", "root element is not <assembly>"},
      {"<assembly/>", "root element is not <assembly>"},
      {"<assembly><a></assembly>", "does not match"},
      {"<assembly><a>", "not closed"},
      {"<assembly></assembly><assembly></assembly>", "more than one root"},
      {"<assembly><!-- open </assembly>", "unterminated markup"},
      {"<assembly x=\"1></assembly>", "broken tag"},
      {"<assembly>\xff</assembly>", "not UTF-8"},
  };
  for (const bad_case& c : cases) {
    EXPECT_EQ(check_manifest(c.text, &err), -1) << c.text;
    // Testing the message as well as -1 shows the input failed for the expected reason.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
  }
}

TEST(Manifest, CodePageIsKeptChangedOrAdded) {
  const std::string utf8 = "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                           "</activeCodePage>";
  // The cases cover an existing correct value, a prefixed element with another value, an empty
  // element, settings without the element, and no settings at all.
  struct cp_case {
    const char* what;
    std::string in;
    const char* note;  // part of the note, or nullptr for no change
  } cases[] = {
      {"present", "<assembly><application><windowsSettings>" + utf8 + "</windowsSettings></application></assembly>",
       nullptr},
      {"another value",
       "<assembly><application><windowsSettings><ws:activeCodePage xmlns:ws=\"x\">Legacy"
       "</ws:activeCodePage></windowsSettings></application></assembly>",
       "Legacy is changed to UTF-8"},
      {"empty element", "<assembly><windowsSettings><activeCodePage/></windowsSettings></assembly>",
       "empty activeCodePage"},
      {"settings without it",
       "<assembly><application><windowsSettings><dpiAware>true</dpiAware></windowsSettings>"
       "</application></assembly>",
       "to the manifest's windowsSettings"},
      {"no settings", minimal, "added activeCodePage UTF-8 to the manifest"},
  };
  for (const cp_case& c : cases) {
    std::string text = c.in, note, err;
    require_code_page(&text, "UTF-8", &note);
    EXPECT_EQ(manifest_code_page(text), "UTF-8") << c.what << ":\n" << text;
    EXPECT_EQ(check_manifest(text, &err), 0) << c.what << ": " << err << "\n" << text;
    if (c.note) {
      EXPECT_NE(note.find(c.note), std::string::npos) << c.what << ": " << note;
    } else {
      // When nothing changes, the note must be empty and the text identical byte for byte.
      EXPECT_EQ(note, "") << c.what;
      EXPECT_EQ(text, c.in) << c.what;
    }
  }
  std::string added = minimal, note;
  require_code_page(&added, "UTF-8", &note);
  // Adding to the minimal manifest must produce the full application block, followed by a newline,
  // right before the root's end tag.
  EXPECT_NE(added.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>" + utf8 +
                       "</windowsSettings></application>\n</assembly>"),
            std::string::npos)
      << added;
  // The minimal manifest has no activeCodePage element, so reading it gives an empty string.
  EXPECT_EQ(manifest_code_page(minimal), "");
}

}  // namespace
