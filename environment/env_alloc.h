// The environment store's one allocation call. The store's library defines it as the
// runtime's realloc (env_alloc.cpp); its tests link a definition that can fail on
// request instead (env_alloc_failing.cpp), so no test hook lives in the shipped code.
#pragma once

#include <cstddef>

void* env_realloc(void* old, size_t size);
