// Timer descriptors: a high-resolution timer whose expiries are read as a count.
#pragma once

#include <quorv/compiler.h>

#define TFD_TIMER_ABSTIME 1
#define TFD_CLOEXEC 0x80000
#define TFD_NONBLOCK 00004000

extern "C" {
struct itimerspec;

long sys_timerfd_create(int clockid, int flags);
long sys_timerfd_settime(int ufd, int flags, const itimerspec __user *utmr, itimerspec __user *otmr);
long sys_timerfd_gettime(int ufd, itimerspec __user *otmr);
}
