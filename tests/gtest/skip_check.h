// The skip check of the project's GoogleTest programs. A test skips (GTEST_SKIP) when the
// machine lacks something it needs: root, a tmpfs, chown, a Unix shell under Wine, a
// drive C: without TEMP. A skip counts as a pass, so coverage lost that way would go
// unseen: with QIR_TEST_NO_SKIP set to anything but "" or "0" (scripts/test.sh, and so
// CI, sets it) each skipped test fails instead, with its reason.
//
// One kind of skip still passes: a test of a code path that this processor cannot run
// (a SHA-1 compression path whose instructions it lacks). That is a fact of the
// processor, which no setup of the machine changes; the same tests run wherever the
// instructions are there. Such a test gives a reason that begins with
// skip_processor_lacks.
#pragma once

// The beginning of the reason of a skip that the switch lets pass.
inline constexpr char skip_processor_lacks[] = "the processor lacks ";

// Whether QIR_TEST_NO_SKIP is set to fail skipped tests.
bool skipped_tests_fail();

// Adds the check to gtest's listeners when the switch is set. Call it once, after
// testing::InitGoogleTest; the main of qir_gtest_main does.
void install_skip_check();
