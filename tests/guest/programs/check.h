// What every guest test program shares: a check that names the program and the failed
// condition on the console and makes the exit status say so.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int check_failures;

#define CHECK(cond)                                                                         \
	do {                                                                                \
		if (!(cond)) {                                                              \
			printf("%s: check failed at line %d: %s (errno %d)\n", PROGRAM, __LINE__, \
			       #cond, errno);                                               \
			check_failures++;                                                   \
		}                                                                           \
	} while (0)

static inline int check_done(void)
{
	if (!check_failures)
		printf("%s: ok\n", PROGRAM);
	fflush(stdout);
	return check_failures ? 1 : 0;
}
