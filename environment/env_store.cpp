// The environment store: a linear scan over the runtime's own array of "name=value"
// strings. The array has no spare room, and no entry string is ever released, so
// value pointers handed out stay valid for the life of the process.
#include "environment/env_store.h"

#include "environment/env_alloc.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <stdlib.h>  // _environ, an assignable lvalue in the classic runtime
#include <string.h>  // _strnicmp
#define env_block _environ
static int name_compare(const char* a, const char* b, size_t n) { return _strnicmp(a, b, n); }
#else
#include <strings.h>  // strncasecmp: ASCII letters only, as the C locale is never changed
#include <unistd.h>   // environ
#define env_block environ
static int name_compare(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
#endif

bool env_owned = false;

// Characters before the first "=", or before the end.
static size_t name_length(const char* name) {
  size_t n = 0;
  while (name[n] != '\0' && name[n] != '=') n++;
  return n;
}

char* env_lookup(const char* name, int32_t* slot) {
  char** block = env_block;
  if (name == nullptr || block == nullptr) return nullptr;
  size_t n = name_length(name);
  for (int32_t i = 0; block[i] != nullptr; i++) {
    // The "=" test after the compared part keeps TEMP from matching TEMPDIR=...
    if (name_compare(block[i], name, n) == 0 && block[i][n] == '=') {
      *slot = i;
      return block[i] + n + 1;
    }
  }
  return nullptr;
}

char* env_get(const char* name) {
  int32_t slot;
  return env_lookup(name, &slot);
}

void env_unset(const char* name) {
  int32_t slot;
  // Rescan from slot 0 after each removal: duplicates in any letter case all go.
  while (env_lookup(name, &slot) != nullptr) {
    char** block = env_block;
    for (int32_t i = slot; block[i] != nullptr; i++) block[i] = block[i + 1];
  }
}

int32_t env_set(const char* name, const char* value) {
  if (value[0] == '=') value++;
  size_t m = strlen(value);

  int32_t slot = -1;
  char* current = env_lookup(name, &slot);
  if (current != nullptr && strlen(current) >= m) {
    // memmove: the new value may be a part of the current one.
    memmove(current, value, m + 1);
    return 0;
  }

  // The entry string is made before the block grows, so that a failure at either
  // step leaves the block, its ownership and its size as they were.
  size_t n = name_length(name);
  char* entry = static_cast<char*>(env_realloc(nullptr, n + m + 2));
  if (entry == nullptr) return -1;
  memcpy(entry, name, n);
  entry[n] = '=';
  memcpy(entry + n + 1, value, m + 1);

  if (current != nullptr) {
    // The old string leaves the block unreleased: earlier value pointers still read it.
    env_block[slot] = entry;
    return 0;
  }

  char** block = env_block;
  int32_t k = 0;
  if (block != nullptr)
    while (block[k] != nullptr) k++;
  size_t size = (static_cast<size_t>(k) + 2) * sizeof(char*);
  char** grown;
  if (env_owned) {
    grown = static_cast<char**>(env_realloc(block, size));
  } else {
    // The runtime's block is never resized or released: copy it instead.
    grown = static_cast<char**>(env_realloc(nullptr, size));
    if (grown != nullptr && k > 0) memcpy(grown, block, static_cast<size_t>(k) * sizeof(char*));
  }
  if (grown == nullptr) {
    free(entry);
    return -1;
  }
  grown[k] = entry;
  grown[k + 1] = nullptr;
  env_block = grown;
  env_owned = true;
  return 0;
}
