// The store's allocation call for its tests, in place of env_alloc.cpp.
#include "environment/env_alloc_failing.h"
#include "environment/env_alloc.h"

#include <cstdlib>

int32_t env_test_alloc_countdown = -1;

void* env_realloc(void* old, size_t size) {
  if (env_test_alloc_countdown == 0) {
    env_test_alloc_countdown = -1;
    return nullptr;
  }
  if (env_test_alloc_countdown > 0) env_test_alloc_countdown--;
  return std::realloc(old, size);
}
