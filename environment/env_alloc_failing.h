// For the environment store's tests: the store's allocations, made to fail on request.
#pragma once

#include <cstdint>

// While negative (the default) every allocation of the store is attempted; at 0 the
// store's next allocation fails as if memory had run out and the countdown goes back
// to -1; above 0 it counts the store's allocations down, so a test can make the n-th
// one from now fail by setting n - 1.
extern int32_t env_test_alloc_countdown;
