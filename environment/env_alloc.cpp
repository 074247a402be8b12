// The environment store's allocations: the runtime's realloc.
#include "environment/env_alloc.h"

#include <cstdlib>

void* env_realloc(void* old, size_t size) { return std::realloc(old, size); }
