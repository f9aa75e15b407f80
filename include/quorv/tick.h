// The tick: one tick device per CPU, the broadcast device for CPUs whose timer stops in
// deep idle, the periodic tick and its one-shot emulation.
#pragma once

#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/percpu.h>
#include <quorv/seqlock.h>
#include <quorv/types.h>

extern "C" {
enum tick_device_mode {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT,
};

struct tick_device {
	clock_event_device *evtdev;
	tick_device_mode mode;
};

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE = 0,
	NOHZ_MODE_LOWRES,
	NOHZ_MODE_HIGHRES,
};

struct tick_sched {
	hrtimer sched_timer;
	unsigned long check_clocks;
	tick_nohz_mode nohz_mode;
	ktime_t idle_tick;
	int inidle;
	int tick_stopped;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	int idle_active;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t idle_lastupdate;
	ktime_t sleep_length;
	unsigned long last_jiffies;
	unsigned long next_jiffies;
	ktime_t idle_expires;
};

// The CPU that advances jiffies and wall time: -2 until chosen at boot, -1 for none.
#define TICK_DO_TIMER_NONE -1
#define TICK_DO_TIMER_BOOT -2

extern int tick_do_timer_cpu;
extern ktime_t tick_next_period;
extern ktime_t tick_period;
extern tick_device tick_broadcast_device;
extern cpumask tick_broadcast_mask;
extern cpumask tick_broadcast_oneshot_mask;
extern int tick_broadcast_force;
extern spinlock_t tick_device_lock;
extern spinlock_t tick_broadcast_lock;
extern int tick_nohz_enabled;
extern ktime_t last_jiffies_update;

void tick_init(void);
tick_device *tick_get_device(int cpu);
int tick_is_oneshot_available(void);
void tick_setup_periodic(clock_event_device *dev, int broadcast);
void tick_handle_periodic(clock_event_device *dev);
int tick_switch_to_oneshot(void (*handler)(clock_event_device *));
int tick_init_highres(void);
int tick_oneshot_mode_active(void);
int tick_program_event(ktime_t expires, int force);
int tick_dev_program_event(clock_event_device *dev, ktime_t expires, int force);
void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *),
			ktime_t next_event);
void tick_resume_oneshot(void);

// The broadcast device.
void tick_check_oneshot_broadcast(int cpu);
tick_device *tick_get_broadcast_device(void);
cpumask *tick_get_broadcast_mask(void);
cpumask *tick_get_broadcast_oneshot_mask(void);
int tick_is_broadcast_device(clock_event_device *dev);
int tick_broadcast_oneshot_active(void);
int tick_check_broadcast_device(clock_event_device *dev);
int tick_device_uses_broadcast(clock_event_device *dev, int cpu);
void tick_broadcast_on_off(unsigned long reason, int *oncpu);
void tick_broadcast_oneshot_control(unsigned long reason);
void tick_broadcast_switch_to_oneshot(void);
void tick_shutdown_broadcast(unsigned int *cpup);
void tick_shutdown_broadcast_oneshot(unsigned int *cpup);
void tick_suspend_broadcast(void);
int tick_resume_broadcast(void);
void tick_handle_periodic_broadcast(clock_event_device *dev);
void tick_handle_oneshot_broadcast(clock_event_device *dev);

// The emulated and the one-shot tick.
int tick_check_oneshot_change(int allow_nohz);
void tick_oneshot_notify(void);
void tick_clock_notify(void);
void tick_setup_sched_timer(void);
void tick_cancel_sched_timer(int cpu);
tick_sched *tick_get_tick_sched(int cpu);
void tick_nohz_handler(clock_event_device *dev);
hrtimer_restart tick_sched_timer(hrtimer *timer);
ktime_t tick_init_jiffy_update(void);
void tick_do_update_jiffies64(ktime_t now);
int setup_tick_nohz(char *str);

// An interrupt ends the idle period of a CPU: idle time and jiffies are brought up to date.
void tick_check_idle(int cpu);
// The CPU goes (back) to idle: the tick stops when nothing needs it.
void tick_nohz_stop_sched_tick(int inidle);
// The CPU leaves idle: the tick runs again.
void tick_nohz_restart_sched_tick(void);
}

DECLARE_PER_CPU(tick_device, tick_cpu_device);
DECLARE_PER_CPU(tick_sched, tick_cpu_sched);
