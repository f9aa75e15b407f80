// High-resolution timers: a callback at an absolute nanosecond time of the wall clock or the
// monotonic clock, kept per CPU in one red-black tree per clock; and the sleeper that wakes a
// task when its timer fires.
#pragma once

#include <quorv/ktime.h>
#include <quorv/notifier.h>
#include <quorv/rbtree.h>
#include <quorv/spinlock_types.h>
#include <quorv/time.h>
#include <quorv/types.h>

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define HRTIMER_MAX_CLOCK_BASES 2

#define HRTIMER_STATE_INACTIVE 0x00
#define HRTIMER_STATE_ENQUEUED 0x01
#define HRTIMER_STATE_CALLBACK 0x02
#define HRTIMER_STATE_MIGRATE 0x04

// The resolution of a CPU in low-resolution mode: one tick.
#define KTIME_LOW_RES ((ktime_t)4000250)
#define KTIME_HIGH_RES ((ktime_t)1)

extern "C" {
struct task_struct;
struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct clock_event_device;

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0,
	HRTIMER_MODE_REL = 1,
	HRTIMER_MODE_PINNED = 2,
	HRTIMER_MODE_ABS_PINNED = 2,
	HRTIMER_MODE_REL_PINNED = 3,
};

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

struct hrtimer {
	rb_node node;
	ktime_t _expires;      // hard expiry
	ktime_t _softexpires;  // earliest time the callback may run
	hrtimer_restart (*function)(hrtimer *timer);
	hrtimer_clock_base *base;  // null while the timer moves between CPUs
	unsigned long state;
	int start_pid;
	void *start_site;
	char start_comm[16];
};

struct hrtimer_sleeper {
	hrtimer timer;
	task_struct *task;  // cleared when the timer fires
};

struct hrtimer_clock_base {
	hrtimer_cpu_base *cpu_base;
	int index;
	rb_root active;
	rb_node *first;  // the earliest timer
	ktime_t resolution;
	ktime_t (*get_time)(void);
	ktime_t softirq_time;
	ktime_t offset;  // monotonic time + offset = this clock's time
};

struct hrtimer_cpu_base {
	spinlock_t lock;
	hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
	ktime_t expires_next;
	int hres_active;
	int hang_detected;
	unsigned long nr_events;
	unsigned long nr_retries;
	unsigned long nr_hangs;
	ktime_t max_hang_time;
};

extern int hrtimer_hres_enabled;
extern notifier_block hrtimers_nb;

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode);
void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task);
int hrtimer_start(hrtimer *timer, ktime_t tim, const hrtimer_mode mode);
int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, const hrtimer_mode mode);
int hrtimer_try_to_cancel(hrtimer *timer);
int hrtimer_cancel(hrtimer *timer);
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_get_remaining(const hrtimer *timer);
int hrtimer_get_res(const int which_clock, timespec *tp);
// A CPU's queues, for the diagnostic dump.
hrtimer_cpu_base *hrtimer_get_cpu_base(int cpu);
ktime_t hrtimer_get_next_event(void);
void hrtimer_interrupt(clock_event_device *dev);
void hrtimer_run_queues(void);
void hrtimer_run_pending(void);
void hrtimer_peek_ahead_timers(void);
void clock_was_set(void);
void hres_timers_resume(void);
long schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, const hrtimer_mode mode);
long schedule_hrtimeout(ktime_t *expires, const hrtimer_mode mode);
int hrtimer_cpu_notify(notifier_block *self, unsigned long action, void *hcpu);
void hrtimers_init(void);

// The current time of the timer's clock.
ktime_t hrtimer_cb_get_time(hrtimer *timer);

struct restart_block;
// Sleeps until the time on the clock (relative or absolute); on a signal the remaining time
// goes to rmtp (relative sleeps) and the call restarts through hrtimer_nanosleep_restart.
long hrtimer_nanosleep(timespec *rqtp, timespec __user *rmtp, const hrtimer_mode mode, const clockid_t clockid);
long hrtimer_nanosleep_restart(restart_block *restart_block);

// Expiry of ITIMER_REAL: SIGALRM to the process.
hrtimer_restart it_real_fn(hrtimer *timer);
}

inline void hrtimer_set_expires(hrtimer *timer, ktime_t time) { timer->_expires = timer->_softexpires = time; }
inline void hrtimer_set_expires_range_ns(hrtimer *timer, ktime_t time, unsigned long delta)
{
	timer->_softexpires = time;
	timer->_expires = ktime_add_safe(time, (ktime_t)delta);
}
inline ktime_t hrtimer_get_expires(const hrtimer *timer) { return timer->_expires; }
inline ktime_t hrtimer_get_softexpires(const hrtimer *timer) { return timer->_softexpires; }
inline int hrtimer_start_expires(hrtimer *timer, hrtimer_mode mode)
{
	return hrtimer_start_range_ns(timer, timer->_softexpires,
				      (unsigned long)(timer->_expires - timer->_softexpires), mode);
}
inline bool hrtimer_active(const hrtimer *timer)
{
	return __atomic_load_n(&timer->state, __ATOMIC_SEQ_CST) != HRTIMER_STATE_INACTIVE;
}
inline bool hrtimer_is_queued(const hrtimer *timer)
{
	return __atomic_load_n(&timer->state, __ATOMIC_SEQ_CST) & HRTIMER_STATE_ENQUEUED;
}
inline bool hrtimer_callback_running(const hrtimer *timer)
{
	return __atomic_load_n(&timer->state, __ATOMIC_SEQ_CST) & HRTIMER_STATE_CALLBACK;
}
