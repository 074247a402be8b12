// Application manifests as text: the checks on a user's manifest, the assembly name,
// and the settings the launcher needs kept in any manifest it runs under.
#pragma once

#include <string>
#include <string_view>

// 0 when text reads as a manifest: UTF-8 (an initial byte-order mark allowed), tags
// that nest properly, and a root element "assembly". Otherwise -1 with a message.
int check_manifest(std::string_view text, std::string* err);

// The assembly name for an output file: its base name without ".exe", each run of
// characters other than ASCII letters, digits, '.', '-' and '_' replaced by one '_'.
std::string assembly_name_for(std::string_view output_path);

// Sets the name attribute of the assembly's own identity (the assemblyIdentity element
// directly under the root). 0, or -1 with a message when it has none.
int set_assembly_name(std::string* manifest, std::string_view name, std::string* err);

// The text of the first activeCodePage element, or empty when there is none.
std::string manifest_code_page(std::string_view manifest);

// Makes the manifest ask for code page, changing an activeCodePage element with another
// value or adding one (in a windowsSettings element, or in a new application element
// before the root's end). *note describes what changed, empty when nothing did. The
// manifest must pass check_manifest.
void require_code_page(std::string* manifest, std::string_view code_page, std::string* note);
