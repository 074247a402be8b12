// A string value of the machine's registry (HKEY_LOCAL_MACHINE), as a policy sets it.
// The one file of the leaf that needs advapi32: its user links that library.
#pragma once

enum class registry_outcome {
  found,       // a string: REG_SZ or REG_EXPAND_SZ
  no_key,      // the key does not exist (or may not be read)
  no_value,    // the key has no value of that name
  not_string,  // the value has another type
  unreadable,  // it could not be read, or converted, or no memory
};

// The value name of key under HKEY_LOCAL_MACHINE, as stored (a REG_EXPAND_SZ is not
// expanded), in UTF-16: newly allocated, for free(), or nullptr with *outcome telling
// why. *type receives the value's type when there is one. A machine without the key
// costs one failed open.
wchar_t* read_machine_string(const wchar_t* key, const wchar_t* name, registry_outcome* outcome, unsigned long* type);
