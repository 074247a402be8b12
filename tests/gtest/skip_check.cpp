// Fails a skipped test under QIR_TEST_NO_SKIP; see skip_check.h.
#include "tests/gtest/skip_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool allowed(const std::string& reason) { return reason.rfind(skip_processor_lacks, 0) == 0; }

// gtest tells its listeners of a test's end in the reverse order of their joining, so
// this check sees the test before the printer does: a failure added here counts for the
// test and is shown with it.
class skip_check : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const testing::TestResult& result = *test.result();
    if (!result.Skipped()) return;
    std::string reasons;
    for (int i = 0; i < result.total_part_count(); i++) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped() && !allowed(part.message())) reasons += std::string("\n  ") + part.message();
    }
    if (!reasons.empty()) ADD_FAILURE() << "skipped, and QIR_TEST_NO_SKIP makes a skip fail; the reason:" << reasons;
  }
};

}  // namespace

bool skipped_tests_fail() {
  const char* value = std::getenv("QIR_TEST_NO_SKIP");
  return value && *value && std::strcmp(value, "0") != 0;
}

void install_skip_check() {
  if (skipped_tests_fail()) testing::UnitTest::GetInstance()->listeners().Append(new skip_check);
}
