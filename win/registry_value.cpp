/*
 * Reads a string value under HKEY_LOCAL_MACHINE in two steps, the size and then the data, with
 * key_owner closing the key on every return. Each failure sets its outcome: no key, no value, or
 * another type. Anything else is unreadable, such as a failed query, no memory, or three rounds in
 * which the value kept outgrowing its buffer.
 */
#include "win/registry_value.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Closes the key when it goes.
struct key_owner {
  HKEY key = nullptr;
  ~key_owner() {
    if (key) RegCloseKey(key);
  }
};

}  // namespace

wchar_t* read_machine_string(const wchar_t* key, const wchar_t* name, registry_outcome* outcome, unsigned long* type) {
  *type = REG_NONE;
  key_owner opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &opened.key) != ERROR_SUCCESS) {
    *outcome = registry_outcome::no_key;
    return nullptr;
  }
  // The size first, then the data; a value that grows in between is read again.
  for (int attempt = 0; attempt < 3; attempt++) {
    DWORD value_type = REG_NONE, size = 0;
    LONG status = RegQueryValueExW(opened.key, name, nullptr, &value_type, nullptr, &size);
    *type = value_type;
    if (status == ERROR_FILE_NOT_FOUND) {
      *outcome = registry_outcome::no_value;
      return nullptr;
    }
    if (status != ERROR_SUCCESS) break;
    if (value_type != REG_SZ && value_type != REG_EXPAND_SZ) {
      *outcome = registry_outcome::not_string;
      return nullptr;
    }
    // Room for a terminator that the stored data may lack.
    size_t units = size / sizeof(wchar_t);
    // Allocates one unit more than the reported size, so text[n] is in range even when the data
    // fills every unit. For example, 10 bytes give 5 units and 6 are allocated.
    wchar_t* text = static_cast<wchar_t*>(std::malloc((units + 1) * sizeof(wchar_t)));
    if (!text) break;
    DWORD got = static_cast<DWORD>(units * sizeof(wchar_t));
    status = RegQueryValueExW(opened.key, name, nullptr, &value_type, reinterpret_cast<BYTE*>(text), &got);
    if (status == ERROR_SUCCESS && (value_type == REG_SZ || value_type == REG_EXPAND_SZ)) {
      size_t n = got / sizeof(wchar_t);
      text[n] = L'\0';
      *type = value_type;
      *outcome = registry_outcome::found;
      return text;
    }
    std::free(text);
    // ERROR_MORE_DATA means the value grew after its size was read, so the loop asks for the size
    // again.
    if (status != ERROR_MORE_DATA) break;
  }
  *outcome = registry_outcome::unreadable;
  return nullptr;
}
