// Resource limits of a thread group and the resource-usage record of getrusage and wait.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

// The host's C library (which test programs may include first) has records and macros of these
// names: the kernel's take over from here on, its records under other tags.
#ifndef QUORV_IMAGE
#undef RLIMIT_CPU
#undef RLIMIT_FSIZE
#undef RLIMIT_DATA
#undef RLIMIT_STACK
#undef RLIMIT_CORE
#undef RLIMIT_RSS
#undef RLIMIT_NPROC
#undef RLIMIT_NOFILE
#undef RLIMIT_MEMLOCK
#undef RLIMIT_AS
#undef RLIMIT_LOCKS
#undef RLIMIT_SIGPENDING
#undef RLIMIT_MSGQUEUE
#undef RLIMIT_NICE
#undef RLIMIT_RTPRIO
#undef RLIMIT_RTTIME
#undef RLIM_NLIMITS
#undef RLIM_INFINITY
#undef RUSAGE_SELF
#undef RUSAGE_CHILDREN
#undef RUSAGE_BOTH
#undef RUSAGE_THREAD
#define rlimit quorv_rlimit
#define rusage quorv_rusage
#endif

#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)

// The who argument of getrusage: the process, its reaped children, both (the wait calls), the thread.
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_BOTH (-2)
#define RUSAGE_THREAD 1

extern "C" {
struct task_struct;

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};
static_assert(sizeof(rlimit) == 8);

struct rusage {
	timeval ru_utime;
	timeval ru_stime;
	long ru_maxrss;
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};
static_assert(sizeof(rusage) == 72);
static_assert(__builtin_offsetof(rusage, ru_maxrss) == 16 && __builtin_offsetof(rusage, ru_nivcsw) == 68);

// Fills r with the usage of p (who: RUSAGE_*); the wait calls copy it out with getrusage.
void k_getrusage(task_struct *p, int who, rusage *r);
int getrusage(task_struct *p, int who, rusage __user *ru);
long sys_getrusage(int who, rusage __user *ru);

long sys_getrlimit(unsigned int resource, rlimit __user *rlim);
// Reports values above 0x7fffffff as 0x7fffffff.
long sys_old_getrlimit(unsigned int resource, rlimit __user *rlim);
long sys_setrlimit(unsigned int resource, rlimit __user *rlim);
}
