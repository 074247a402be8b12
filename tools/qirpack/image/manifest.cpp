/*
 * Checks and edits manifest text without a full XML parser. scan_tags records each element tag's
 * byte span, kind and nesting depth, and skips comments, processing instructions, CDATA and
 * declarations. check_manifest scans the text after any leading byte-order mark and requires one
 * open root whose local name is assembly. The code-page functions rescan the string they are given
 * and use the recorded spans to read or splice the text of the first activeCodePage element, so
 * require_code_page expects text that already passes check_manifest.
 */
#include "tools/qirpack/image/manifest.h"

#include <vector>

#include "tools/qirpack/image/version_info.h"

namespace {

enum tag_kind { tag_open, tag_close, tag_empty };

struct xml_tag {
  size_t start = 0, end = 0;  // '<' and one past '>'
  tag_kind kind = tag_open;
  std::string_view qname;
  int depth = 0;  // of the element: 0 for the root
};

// Only the first colon splits the name, so "asmv1:assembly" gives "assembly", and a name without a
// prefix comes back whole.
std::string_view local_name(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// A tag's name ends at whitespace, '/', '>' or '=', so "<a/>" reads as the name "a" followed by
// the empty-tag slash.
bool is_name_char(char c) {
  return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '/' && c != '>' && c != '=';
}

// The element tags of text, in order, skipping comments, processing instructions,
// CDATA and declarations. -1 with a message when the markup is broken.
int scan_tags(std::string_view text, std::vector<xml_tag>* tags, std::string* err) {
  tags->clear();
  std::vector<std::string_view> open;
  // On success *to is one past the terminator, so the scan resumes right after the skipped markup.
  auto skip_to = [&](size_t from, std::string_view end, size_t* to) {
    size_t at = text.find(end, from);
    if (at == std::string_view::npos) return false;
    *to = at + end.size();
    return true;
  };
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    std::string_view rest = text.substr(at);
    size_t next = 0;
    bool ok = true;
    // "<![CDATA[" is tested before the plain "<!" case, because it also starts with "<!" and would
    // otherwise end at its first '>'.
    if (rest.starts_with("<!--"))
      ok = skip_to(at + 4, "-->", &next);
    else if (rest.starts_with("<?"))
      ok = skip_to(at + 2, "?>", &next);
    else if (rest.starts_with("<![CDATA["))
      ok = skip_to(at + 9, "]]>", &next);
    else if (rest.starts_with("<!"))
      ok = skip_to(at + 2, ">", &next);
    if (!ok) {
      *err = "manifest: unterminated markup at byte " + std::to_string(at);
      return -1;
    }
    // After a skip, next is at least the '<' offset plus the terminator's length, so it is never
    // zero. Zero means that no skip happened and a tag starts at '<'.
    if (next) {
      at = next;
      continue;
    }
    xml_tag tag;
    tag.start = at;
    size_t p = at + 1;
    if (p < text.size() && text[p] == '/') {
      tag.kind = tag_close;
      ++p;
    }
    size_t name_start = p;
    while (p < text.size() && is_name_char(text[p])) ++p;
    tag.qname = text.substr(name_start, p - name_start);
    // Up to the '>' that is not inside a quoted attribute value.
    char quote = 0;
    // A '>' inside a quoted value such as a='x>y' does not end the tag. Only the same quote
    // character closes the quoted run.
    for (; p < text.size(); ++p) {
      if (quote) {
        if (text[p] == quote) quote = 0;
      } else if (text[p] == '"' || text[p] == '\'') {
        quote = text[p];
      } else if (text[p] == '>') {
        break;
      }
    }
    // "<>" or "< a>" gives an empty name, and a tag with no closing '>' runs to the end of the
    // text. Both are refused.
    if (tag.qname.empty() || p == text.size()) {
      *err = "manifest: broken tag at byte " + std::to_string(at);
      return -1;
    }
    tag.end = p + 1;
    // "<a/>" stops with p at '>' and the character before it is '/', so the tag is empty and opens
    // no element.
    if (tag.kind == tag_open && text[p - 1] == '/') tag.kind = tag_empty;
    if (tag.kind == tag_close) {
      // End tags must match the innermost open element's qualified name exactly, prefix included.
      if (open.empty() || open.back() != tag.qname) {
        *err = "manifest: end tag </" + std::string(tag.qname) + "> does not match";
        return -1;
      }
      open.pop_back();
      tag.depth = static_cast<int>(open.size());
    } else {
      // A start tag at depth 0 after earlier tags means the root has already closed, so this is a
      // second root.
      if (open.empty() && !tags->empty()) {
        *err = "manifest: more than one root element";
        return -1;
      }
      tag.depth = static_cast<int>(open.size());
      // Empty tags get a depth but are not pushed, so they need no end tag. For
      // "<assembly><a/></assembly>" the depths are 0, 1 and 0.
      if (tag.kind == tag_open) open.push_back(tag.qname);
    }
    tags->push_back(tag);
    at = tag.end;
  }
  if (!open.empty()) {
    *err = "manifest: element <" + std::string(open.back()) + "> is not closed";
    return -1;
  }
  return 0;
}

std::string_view without_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text; }

}  // namespace

// The whole input, including any byte-order mark, is tested as UTF-8. A failed conversion to
// UTF-16 is reported as non-UTF-8 text.
int check_manifest(std::string_view text, std::string* err) {
  std::u16string wide;
  if (!utf8_to_utf16(std::string(text), &wide)) {
    *err = "manifest: not UTF-8 text";
    return -1;
  }
  std::vector<xml_tag> tags;
  if (scan_tags(without_bom(text), &tags, err) != 0) return -1;
  // The root has to be an open tag, so "<assembly/>" is refused, while a prefixed "asmv1:assembly"
  // passes.
  if (tags.empty() || local_name(tags[0].qname) != "assembly" || tags[0].kind != tag_open) {
    *err = "manifest: the root element is not <assembly>";
    return -1;
  }
  return 0;
}

std::string manifest_code_page(std::string_view manifest) {
  std::vector<xml_tag> tags;
  std::string err;
  // A manifest that fails to scan gives the same empty result as one with no activeCodePage.
  if (scan_tags(manifest, &tags, &err) != 0) return "";
  // The text runs from the end of the open tag to the start of the next tag, so
  // "<activeCodePage>UTF-8</activeCodePage>" gives "UTF-8".
  for (size_t i = 0; i + 1 < tags.size(); ++i)
    if (tags[i].kind == tag_open && local_name(tags[i].qname) == "activeCodePage")
      return std::string(manifest.substr(tags[i].end, tags[i + 1].start - tags[i].end));
  return "";
}

void require_code_page(std::string* manifest, std::string_view code_page, std::string* note) {
  note->clear();
  std::vector<xml_tag> tags;
  std::string err;
  // A manifest that fails to scan is left as it was, and the note stays empty.
  if (scan_tags(*manifest, &tags, &err) != 0) return;
  const std::string element = "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">" +
                              std::string(code_page) + "</activeCodePage>";
  for (size_t i = 0; i < tags.size(); ++i) {
    // Only the first activeCodePage that is not an end tag is acted on. Each branch below returns.
    if (tags[i].kind == tag_close || local_name(tags[i].qname) != "activeCodePage") continue;
    if (tags[i].kind == tag_empty) {
      manifest->replace(tags[i].start, tags[i].end - tags[i].start, element);
      *note = "the manifest's empty activeCodePage now asks for " + std::string(code_page) +
              ", which the launcher needs";
      return;
    }
    // An open tag in a scan that succeeded always has its end tag later in the list, so tags[i +
    // 1] exists.
    size_t from = tags[i].end, to = tags[i + 1].start;
    std::string old = manifest->substr(from, to - from);
    // The match is exact, so a value that differs only in whitespace or case is rewritten.
    if (old == code_page) return;
    // Only the text between the tags is replaced, so a prefix or attributes such as
    // "ws:activeCodePage xmlns:ws" stay in place.
    manifest->replace(from, to - from, code_page);
    *note = "the manifest's activeCodePage " + old + " is changed to " + std::string(code_page) +
            ", which the launcher needs";
    return;
  }
  for (const xml_tag& tag : tags)
    if (tag.kind == tag_open && local_name(tag.qname) == "windowsSettings") {
      // The element goes right after the windowsSettings start tag and becomes its first child.
      manifest->insert(tag.end, element);
      *note = "added activeCodePage " + std::string(code_page) +
              " to the manifest's windowsSettings: the launcher needs it";
      return;
    }
  const xml_tag& root_end = tags.back();  // check_manifest: the root's end tag
  // The new application block is placed just before the root's end tag, so the root still closes
  // last.
  manifest->insert(root_end.start, "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>" +
                                       element + "</windowsSettings></application>\n");
  *note = "added activeCodePage " + std::string(code_page) + " to the manifest: the launcher needs it";
}
