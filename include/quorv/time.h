// Wall-clock time values and the calendar conversion.
#pragma once

#include <quorv/types.h>

extern "C" {
struct timespec {
	long tv_sec;
	long tv_nsec;
};

// Seconds since 1970-01-01 00:00:00 for a Gregorian date and time (month 1-12).
unsigned long mktime(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		     unsigned int min, unsigned int sec);
}
