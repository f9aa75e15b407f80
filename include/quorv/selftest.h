// Self-checks that only the test image links in: named functions collected in a section of
// their own, one of which the "selftest=" boot option makes start-up run. Early checks run
// right after vmalloc_init; late ones in the init thread once every initcall has run, where
// they can start threads and sleep.
#pragma once

#include <quorv/compiler.h>

extern "C" {
struct boot_selftest {
	const char *name;
	void (*fn)(void);
	int late;  // runs from run_late_boot_selftests
};

// The collected checks; an empty range in the image that has none.
extern const boot_selftest __start_boot_selftests[] __attribute__((weak));
extern const boot_selftest __stop_boot_selftests[] __attribute__((weak));

// Runs the check "selftest=" names, if any; start-up calls it right after vmalloc_init.
void run_boot_selftests(void);
// Runs the late check "selftest=" names, if any; the init thread calls it after the initcalls.
void run_late_boot_selftests(void);
}

#define BOOT_SELFTEST(name, fn)                                                        \
	static const boot_selftest __boot_selftest_##fn __used __section(".init.selftest") \
		__attribute__((aligned(sizeof(long)))) = {name, fn, 0}
#define LATE_BOOT_SELFTEST(name, fn)                                                   \
	static const boot_selftest __boot_selftest_##fn __used __section(".init.selftest") \
		__attribute__((aligned(sizeof(long)))) = {name, fn, 1}
