// The main of the project's GoogleTest programs (qir_gtest_main): gtest's own, with the
// skip check.
#include "tests/gtest/skip_check.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  install_skip_check();
  return RUN_ALL_TESTS();
}
