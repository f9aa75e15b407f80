// POSIX clocks and timers: the clock table, the timer record, and what the tick, the signal
// code and process exit call.
#pragma once

#include <quorv/hrtimer.h>
#include <quorv/ktime.h>
#include <quorv/list.h>
#include <quorv/signal_types.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

// The host's C library has a sigevent of its own: the kernel's record takes another tag there.
#ifndef QUORV_IMAGE
#undef SIGEV_SIGNAL
#undef SIGEV_NONE
#undef SIGEV_THREAD
#undef SIGEV_THREAD_ID
#undef sigev_notify_thread_id
#define sigevent quorv_sigevent
#endif

#define MAX_CLOCKS 16
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3

#define TIMER_ABSTIME 1
// timer_set and timer_del: the callback runs, unlock and try again.
#define TIMER_RETRY 1

// Notification kinds (sigev_notify).
#define SIGEV_SIGNAL 0
#define SIGEV_NONE 1
#define SIGEV_THREAD 2
#define SIGEV_THREAD_ID 4

#define REQUEUE_PENDING 1

extern "C" {
struct task_struct;
struct task_cputime;
struct signal_struct;
struct restart_block;
struct pid;
struct k_itimer;
typedef unsigned long cputime_t;

// The user's notification request of timer_create (64 bytes).
struct sigevent {
	sigval_t sigev_value;
	int sigev_signo;
	int sigev_notify;
	union {
		int _pad[13];
		int _tid;  // the thread of SIGEV_THREAD_ID
		struct {
			void (*_function)(sigval_t);
			void *_attribute;
		} _sigev_thread;
	} _sigev_un;
};
static_assert(sizeof(sigevent) == 64);
#define sigev_notify_thread_id _sigev_un._tid

// A CPU-time timer's place on its target's lists.
struct cpu_timer_list {
	list_head entry;
	unsigned long long expires;  // absolute sample; 0 = disarmed
	unsigned long long incr;     // 0 = one-shot
	task_struct *task;
	int firing;
};

// One POSIX timer.
struct k_itimer {
	list_head list;  // in the owning process's posix_timers
	spinlock_t it_lock;
	clockid_t it_clock;
	int it_id;
	int it_overrun;       // since the last delivery; -1 after one
	int it_overrun_last;  // reported with the last delivered signal
	int it_requeue_pending;  // bit 0: a periodic signal is queued; +2 on every timer_settime
	int it_sigev_notify;
	signal_struct *it_signal;  // null once deleted
	struct pid *it_pid;
	sigqueue *sigq;
	union {
		struct {
			hrtimer timer;
			ktime_t interval;
		} real;
		cpu_timer_list cpu;
	} it;
};

// One entry of the clock table; a null operation means the common behaviour.
struct k_clock {
	int res;  // resolution in ns, for the common clock_getres
	int (*clock_getres)(const clockid_t which_clock, timespec *tp);
	int (*clock_set)(const clockid_t which_clock, timespec *tp);
	int (*clock_get)(const clockid_t which_clock, timespec *tp);
	int (*timer_create)(k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, timespec *t, timespec __user *rmtp);
	long (*nsleep_restart)(restart_block *restart_block);
	int (*timer_set)(k_itimer *timr, int flags, itimerspec *new_setting, itimerspec *old_setting);
	int (*timer_del)(k_itimer *timr);
	void (*timer_get)(k_itimer *timr, itimerspec *cur_setting);
};

void register_posix_clock(const clockid_t clock_id, k_clock *new_clock);
int do_posix_clock_nonanosleep(const clockid_t clock, int flags, timespec *t, timespec __user *r);
int do_posix_clock_nosettime(const clockid_t clockid, timespec *tp);
// Queues the timer's signal; true when the signal was ignored (not queued).
int posix_timer_event(k_itimer *timr, int si_private);
// A dequeued timer signal re-arms its periodic timer and reports the overruns.
void do_schedule_next_timer(siginfo_t *info);
// Deletes every timer of an exiting process.
void exit_itimers(signal_struct *sig);
long clock_nanosleep_restart(restart_block *restart_block);
void init_posix_timers(void);

// CPU-time clocks (negative ids and clocks 2 and 3).
int posix_cpu_clock_getres(const clockid_t which_clock, timespec *tp);
int posix_cpu_clock_get(const clockid_t which_clock, timespec *tp);
int posix_cpu_clock_set(const clockid_t which_clock, const timespec *tp);
int posix_cpu_timer_create(k_itimer *timer);
int posix_cpu_nsleep(const clockid_t which_clock, int flags, timespec *rqtp, timespec __user *rmtp);
long posix_cpu_nsleep_restart(restart_block *restart_block);
int posix_cpu_timer_set(k_itimer *timer, int flags, itimerspec *new_setting, itimerspec *old_setting);
int posix_cpu_timer_del(k_itimer *timer);
void posix_cpu_timer_get(k_itimer *timer, itimerspec *itp);
void posix_cpu_timer_schedule(k_itimer *timer);
// Arms the process's PROF or VIRT clock for setitimer: newval absolute on return, oldval
// (if given) turned into the remaining time.
void set_process_cpu_timer(task_struct *task, unsigned int clock_idx, cputime_t *newval, cputime_t *oldval);

// Nanoseconds of one tick as the jiffy conversions count it.
extern u32 onecputick;
void init_posix_cpu_timers(void);
// Empty timer lists and caches for a new thread, and for a new process.
void posix_cpu_timers_init(task_struct *tsk);
void posix_cpu_timers_init_group(signal_struct *sig);
// At thread and process exit: the timers are unlinked, their values left as remaining time.
void posix_cpu_timers_exit(task_struct *tsk);
void posix_cpu_timers_exit_group(task_struct *tsk);
// RLIMIT_CPU changed to this many seconds.
void update_rlimit_cpu(unsigned long rlim_new);
// Fires the expired CPU-time timers of the task and its process.
void run_posix_cpu_timers(task_struct *tsk);
// User, system and run time summed over the live threads and the group's exited ones.
void thread_group_cputime(task_struct *tsk, task_cputime *times);
// The group's running totals, starting the group timer if it is not running.
void thread_group_cputimer(task_struct *tsk, task_cputime *times);
}

#define CPUCLOCK_PROF 0
#define CPUCLOCK_VIRT 1
#define CPUCLOCK_SCHED 2
#define CPUCLOCK_MAX 3
#define CPUCLOCK_CLOCK_MASK 3
#define CPUCLOCK_PERTHREAD_MASK 4
// A CPU clock id: the pid in the high bits (complemented), per-thread bit, which clock.
#define CPUCLOCK_PID(clock) ((pid_t) ~((clock) >> 3))
#define CPUCLOCK_PERTHREAD(clock) (((clock) & (clockid_t)CPUCLOCK_PERTHREAD_MASK) != 0)
#define CPUCLOCK_WHICH(clock) ((clock) & (clockid_t)CPUCLOCK_CLOCK_MASK)
#define MAKE_PROCESS_CPUCLOCK(pid, clock) ((~(clockid_t)(pid) << 3) | (clockid_t)(clock))
#define MAKE_THREAD_CPUCLOCK(tid, clock) \
	MAKE_PROCESS_CPUCLOCK((tid), (clock) | CPUCLOCK_PERTHREAD_MASK)
