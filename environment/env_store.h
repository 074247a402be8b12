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

// Test hook for running out of memory. While negative (the default) every allocation
// of the store is attempted; at 0 the store's next allocation fails as if memory had
// run out and the hook goes back to -1; above 0 it counts the store's allocations
// down, so a test can make the n-th one from now fail by setting n - 1.
extern int32_t env_test_alloc_countdown;
