// qirpack --licenses prints the notices the configuration wrote from the component list,
// byte for byte.
#include "tools/qirpack/cli/notices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tools/qirpack/testing/test_support.h"

namespace {

TEST(QirpackLicenses, PrintsTheNoticesFile) {
  std::ifstream in(QIR_THIRD_PARTY_NOTICES, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty()) << QIR_THIRD_PARTY_NOTICES;
  EXPECT_EQ(std::string(third_party_notices()), file);
  std::string out;
  EXPECT_EQ(run_qirpack({"--licenses"}, &out), 0);
  EXPECT_EQ(out, file);
}

}  // namespace
