/*
 * Checks the native modules among the entries to pack. Each entry with a DLL name is read and its
 * PE header fields tested for a 64-bit x64 DLL, in entry order, stopping at the first failure so
 * that the message names one file. The dependency list entry (native_deps_entry), when present, is
 * then parsed, and each dependency it declares must equal the name of a packed entry. The module
 * count is the DLL entries less the declared dependencies.
 */
#include "tools/qirpack/archive/native_entries.h"

#include <cstdio>

#include "host/native_names.h"
#include "pe/pe_headers.h"
#include "tools/qirpack/files/file_io.h"

namespace {

// Only these machines get a named message. Any other machine, x64 included, gives nullptr, and the
// caller then prints the raw machine and magic numbers.
const char* machine_name(uint32_t machine) {
  switch (machine) {
    case 0x14c:
      return "32-bit x86";
    case 0x1c4:
      return "32-bit ARM";
    case 0xaa64:
      return "64-bit ARM";
    default:
      return nullptr;
  }
}

}  // namespace

int check_dll_image(const std::vector<uint8_t>& bytes, std::string* why) {
  pe_signature_head head;
  pe_head_status status = pe_image_head(bytes, &head);
  // Any failure is reported with one of two reasons: no_dos_header gives the MZ wording, and every
  // other status gives the PE wording.
  if (status != pe_head_status::ok) {
    *why = status == pe_head_status::no_dos_header ? "not a Windows DLL (no MZ header)"
                                                   : "not a Windows DLL (no PE header)";
    return -1;
  }
  uint32_t machine = head.machine, magic = head.magic;
  // Both must hold. An x64 machine with a PE32 magic (0x8664 with 0x10b) fails here, and because
  // machine_name has no name for x64 it gets the raw-number message.
  if (machine != pe_machine_amd64 || magic != pe32plus_magic) {
    char text[96];
    const char* name = machine_name(machine);
    if (name)
      std::snprintf(text, sizeof text, "a %s image, not x64", name);
    else
      std::snprintf(text, sizeof text, "not an x64 image (machine 0x%x, optional header 0x%x)", machine, magic);
    *why = text;
    return -1;
  }
  if (!(head.characteristics & pe_characteristic_dll)) {
    *why = "an x64 program, not a DLL";
    return -1;
  }
  return 0;
}

int check_native_entries(const std::vector<input_entry>& entries, size_t* modules, std::string* err) {
  size_t dlls = 0;
  const input_entry* deps_file = nullptr;
  std::vector<uint8_t> bytes;
  for (const input_entry& entry : entries) {
    // This test comes before the DLL-name filter, so the list is found whatever its name. If
    // several entries carry that name, the last one wins.
    if (entry.name == native_deps_entry) deps_file = &entry;
    if (!is_dll_name(entry.name)) continue;
    dlls++;
    if (read_entry(entry, &bytes, err) != 0) return -1;
    std::string why;
    if (check_dll_image(bytes, &why) != 0) {
      *err = path_utf8(entry.source) + " (" + entry.name + "): " + why;
      return -1;
    }
  }
  size_t declared = 0;
  if (deps_file) {
    if (read_entry(*deps_file, &bytes, err) != 0) return -1;
    std::vector<native_dependency> deps;
    std::string why;
    if (parse_native_deps(std::string(bytes.begin(), bytes.end()), &deps, &why) != 0) {
      *err = path_utf8(deps_file->source) + ": " + why;
      return -1;
    }
    for (const native_dependency& dep : deps) {
      bool packed = false;
      // Exact string equality on packed names, scanning every entry for each dependency.
      for (const input_entry& entry : entries) packed = packed || entry.name == dep.entry;
      if (!packed) {
        *err = path_utf8(deps_file->source) + ": declares '" + dep.entry + "', which is not among the files packed";
        return -1;
      }
    }
    declared = deps.size();
  }
  *modules = dlls - declared;
  return 0;
}
