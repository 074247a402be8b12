// The process's own environment block: lookup, reading, setting and removal.
//
// Works directly on the runtime's environment array (_environ on Windows, environ
// elsewhere) and replaces it by an exact copy of its own at the first append.
// Names match without regard to the case of ASCII letters; entry strings are never
// released, so a value obtained from env_get stays readable while others change.
#pragma once

#include <cstdint>

// True once the block is the store's own allocation (after the first append).
extern bool env_owned;

// Value of the first entry matching name and its slot, or nullptr (slot untouched).
char* env_lookup(const char* name, int32_t* slot);
// Value of the first entry matching name, or nullptr.
char* env_get(const char* name);
// Gives name the value (one leading "=" of value dropped); 0, or -1 when memory runs out.
int32_t env_set(const char* name, const char* value);
// Removes every entry matching name.
void env_unset(const char* name);
