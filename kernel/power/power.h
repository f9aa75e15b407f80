// Shared by the sleep core's files: the test levels and the state names.
#pragma once

#include <quorv/suspend.h>

// Test levels: the sequence stops at the named point, waits and unwinds.
#define TEST_NONE 0
#define TEST_CORE 1
#define TEST_PROCESSORS 2
#define TEST_PLATFORM 3
#define TEST_DEVICES 4
#define TEST_FREEZER 5
#define TEST_AFTER_LAST 6

extern "C" {
extern int pm_test_level;
extern const char *const pm_tests[TEST_AFTER_LAST];
// The named sleep states (null where a number has none).
extern const char *const pm_states[PM_SUSPEND_MAX];
// 1 when the test level is level: the pause has been made and the caller unwinds.
int suspend_test(int level);
}
