// Application manifests as text: the checks on a user's manifest, and the settings
// the launcher needs kept in any manifest it runs under.
#pragma once

#include <string>
#include <string_view>

// 0 when text reads as a manifest: UTF-8 (an initial byte-order mark allowed), tags
// that nest properly, and a root element "assembly". Otherwise -1 with a message.
int check_manifest(std::string_view text, std::string* err);

// The text of the first activeCodePage element, or empty when there is none.
std::string manifest_code_page(std::string_view manifest);

// Makes the manifest ask for code page, changing an activeCodePage element with another
// value or adding one (in a windowsSettings element, or in a new application element
// before the root's end). *note describes what changed, empty when nothing did. The
// manifest must pass check_manifest.
void require_code_page(std::string* manifest, std::string_view code_page, std::string* note);
