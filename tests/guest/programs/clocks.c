// The clocks and sleeping: clock_gettime, nanosleep, time and gettimeofday agree.
#define PROGRAM "clocks"
#include "check.h"

#include <sys/time.h>
#include <time.h>

// Flattens a timespec into one nanosecond count so that two readings subtract without a borrow:
// 1.999999999 s and 2.000000001 s come out 2 apart. The LL constant makes the multiplication
// 64-bit whatever the width of time_t.
static long long ns_of(const struct timespec *ts)
{
	return ts->tv_sec * 1000000000LL + ts->tv_nsec;
}

int main(void)
{
	struct timespec before, after, res;
	CHECK(clock_gettime(CLOCK_MONOTONIC, &before) == 0);
	struct timespec nap = {.tv_sec = 0, .tv_nsec = 50 * 1000 * 1000};
	CHECK(nanosleep(&nap, NULL) == 0);
	CHECK(clock_gettime(CLOCK_MONOTONIC, &after) == 0);
	CHECK(ns_of(&after) - ns_of(&before) >= 50 * 1000 * 1000);
	CHECK(clock_getres(CLOCK_MONOTONIC, &res) == 0 && ns_of(&res) > 0);

	struct timespec real;
	CHECK(clock_gettime(CLOCK_REALTIME, &real) == 0);
	struct timeval tv;
	CHECK(gettimeofday(&tv, NULL) == 0);
	time_t now = time(NULL);
	// Whole seconds are compared, so 10.9 s followed by 11.0 s already differs by 1; hence the
	// slack.
	CHECK(now >= real.tv_sec && now - real.tv_sec <= 2);
	CHECK(tv.tv_sec >= real.tv_sec && tv.tv_sec - real.tv_sec <= 2);

	// One more than the largest valid tv_nsec, 999999999.
	struct timespec bad = {.tv_sec = 0, .tv_nsec = 1000000000};
	errno = 0;
	CHECK(nanosleep(&bad, NULL) == -1 && errno == EINVAL);
	return check_done();
}
