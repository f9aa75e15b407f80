// What the tick needs of the CMOS clock, not built yet.
#include <asm/time.h>

extern "C" {
// The CMOS clock is not read yet: time starts at the epoch.
void read_persistent_clock(timespec *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}
}
