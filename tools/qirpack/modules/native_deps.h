// The DLLs that found native modules import and that neither Windows nor the host
// provides: looked for beside the module and in the cpath's folders, packed as
// "lib/<name>" and declared in qir-deps.txt, where the host writes them beside the
// modules before it loads one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

// True when Windows or the host provides the DLL name (any letter case), so that it is
// not looked for: the API sets ("api-ms-win-*", "ext-ms-*"), the DLLs of the Windows
// folder that libraries link against, and the host's own lua54.dll, qirzip.dll and
// zlib1.dll, which every module's load finds already loaded.
bool is_provided_dll(std::string_view name);

// The folders of ';'-separated templates, in order and without repeats: each
// template's text up to the last separator before its '?' (or before its end when it has
// none); "." for a template with no folder.
std::vector<std::string> template_folders(std::string_view templates);

// For each entry named in modules (native modules the search added, read from their
// sources), the ".dll" names its import directory gives that is_provided_dll does not
// cover (other names, such as an import from an ".exe", are left alone):
// an entry that already gives the file name at the root or in "lib/" is used; otherwise
// the file is looked for beside the importing DLL, then in folders, and packed as
// "lib/<its file name>"; its own imports are followed in turn. Every one is declared in
// qir-deps.txt, merged with a given one without repeats and sorted. A DLL not found,
// found but not an x64 DLL, or whose import directory cannot be read, is a note naming
// the importer and the DLL. 0, or -1 with a message (an I/O error, or a given
// qir-deps.txt that is malformed).
int add_native_dependencies(const std::vector<std::string>& modules, const std::vector<std::string>& folders,
                            std::vector<input_entry>* entries, std::vector<std::string>* notes, std::string* err);
