// The retry budget: which errors are tried again, and that one budget, set by
// QIR_GLOBAL_RETRY_MS, bounds the pauses of every operation of the process together.
#include "private_file/retry_budget.h"

#include <gtest/gtest.h>

namespace {

// Runs first in this process: the budget is read at its first use.
class RetryBudget : public testing::Test {
 protected:
  static void SetUpTestSuite() { SetEnvironmentVariableW(L"QIR_GLOBAL_RETRY_MS", L"100"); }
};

TEST_F(RetryBudget, OnlyWhatAHoldExplainsIsRetried) {
  const struct {
    DWORD error;
    bool transient;
  } rows[] = {
      {ERROR_SHARING_VIOLATION, true}, {ERROR_LOCK_VIOLATION, true},  {ERROR_ACCESS_DENIED, true},
      {ERROR_FILE_NOT_FOUND, false},   {ERROR_PATH_NOT_FOUND, false}, {ERROR_DISK_FULL, false},
      {ERROR_HANDLE_DISK_FULL, false}, {ERROR_FILE_EXISTS, false},    {ERROR_SUCCESS, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_transient_error(row.error), row.transient) << row.error;
    retry_pause pause;
    unsigned long before = retry_budget_left();
    // A final error neither pauses nor spends the budget.
    if (!row.transient) {
      EXPECT_FALSE(retry_after(row.error, &pause)) << row.error;
      EXPECT_EQ(retry_budget_left(), before) << row.error;
    }
  }
}

TEST_F(RetryBudget, PausesGrowAndOneBudgetEndsEveryOperation) {
  EXPECT_EQ(retry_budget_left(), 100u);
  retry_pause first;
  ASSERT_TRUE(retry_after(ERROR_SHARING_VIOLATION, &first));  // 10 ms
  EXPECT_EQ(retry_budget_left(), 90u);
  ASSERT_TRUE(retry_after(ERROR_SHARING_VIOLATION, &first));  // 20 ms
  EXPECT_EQ(retry_budget_left(), 70u);
  // Another operation starts with a short pause again, from the same budget.
  retry_pause second;
  ASSERT_TRUE(retry_after(ERROR_ACCESS_DENIED, &second));  // 10 ms
  EXPECT_EQ(retry_budget_left(), 60u);
  ASSERT_TRUE(retry_after(ERROR_SHARING_VIOLATION, &first));  // 40 ms
  EXPECT_EQ(retry_budget_left(), 20u);
  ASSERT_TRUE(retry_after(ERROR_LOCK_VIOLATION, &first));  // 80 ms wanted, 20 left
  EXPECT_EQ(retry_budget_left(), 0u);
  EXPECT_FALSE(retry_after(ERROR_SHARING_VIOLATION, &first));
  EXPECT_FALSE(retry_after(ERROR_SHARING_VIOLATION, &second));
}

}  // namespace
