// The calendar conversion for host tests, until the time code has it. No C library header
// here: the C library's mktime has another signature.
#include <quorv/time.h>

extern "C" unsigned long mktime(unsigned int year, unsigned int mon, unsigned int day,
				unsigned int hour, unsigned int min, unsigned int sec)
{
	// March is month 1, so the leap day ends the year.
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	return ((((unsigned long)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
		  year * 365 - 719499) * 24 + hour) * 60 + min) * 60 + sec;
}
