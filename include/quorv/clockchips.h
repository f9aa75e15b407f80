// Clock event devices: timers that interrupt after a programmed delay or at a fixed rate.
#pragma once

#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/types.h>

extern "C" {
enum clock_event_mode {
	CLOCK_EVT_MODE_UNUSED = 0,
	CLOCK_EVT_MODE_SHUTDOWN,
	CLOCK_EVT_MODE_PERIODIC,
	CLOCK_EVT_MODE_ONESHOT,
	CLOCK_EVT_MODE_RESUME,
};

enum clock_event_nofitiers {
	CLOCK_EVT_NOTIFY_ADD = 0,
	CLOCK_EVT_NOTIFY_BROADCAST_ON,
	CLOCK_EVT_NOTIFY_BROADCAST_OFF,
	CLOCK_EVT_NOTIFY_BROADCAST_FORCE,
	CLOCK_EVT_NOTIFY_BROADCAST_ENTER,
	CLOCK_EVT_NOTIFY_BROADCAST_EXIT,
	CLOCK_EVT_NOTIFY_SUSPEND,
	CLOCK_EVT_NOTIFY_RESUME,
	CLOCK_EVT_NOTIFY_CPU_DYING,
	CLOCK_EVT_NOTIFY_CPU_DEAD,
};

#define CLOCK_EVT_FEAT_PERIODIC 0x000001
#define CLOCK_EVT_FEAT_ONESHOT 0x000002
#define CLOCK_EVT_FEAT_C3STOP 0x000004
#define CLOCK_EVT_FEAT_DUMMY 0x000008

struct clock_event_device {
	const char *name;
	unsigned int features;
	unsigned long max_delta_ns;
	unsigned long min_delta_ns;
	unsigned long mult;
	int shift;
	int rating;
	int irq;
	const cpumask *cpumask;
	int (*set_next_event)(unsigned long evt, clock_event_device *dev);
	void (*set_mode)(clock_event_mode mode, clock_event_device *dev);
	void (*event_handler)(clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	list_head list;
	clock_event_mode mode;
	ktime_t next_event;
};

extern list_head clockevent_devices;
extern list_head clockevents_released;
extern raw_notifier_head clockevents_chain;

void clockevents_register_device(clock_event_device *dev);
void clockevents_notify(unsigned long reason, void *arg);
int clockevents_register_notifier(notifier_block *nb);
int clockevents_program_event(clock_event_device *dev, ktime_t expires, ktime_t now);
void clockevents_set_mode(clock_event_device *dev, clock_event_mode mode);
void clockevents_shutdown(clock_event_device *dev);
void clockevents_exchange_device(clock_event_device *old, clock_event_device *n);
unsigned long clockevent_delta2ns(unsigned long latch, clock_event_device *evt);
void clockevents_handle_noop(clock_event_device *dev);
}

