// Floating proportions: each participant's share of the recent events, where "recent" decays
// by half every global period of 2^(shift - 1) events.
#pragma once

#include <quorv/mutex.h>
#include <quorv/percpu_counter.h>
#include <quorv/spinlock.h>

#define PROP_MAX_SHIFT 24
#define PROP_FRAC_SHIFT 7
#define PROP_FRAC_BASE (1UL << PROP_FRAC_SHIFT)

extern "C" {
struct prop_global {
	int shift;                // the period is 2^(shift - 1) events
	percpu_counter events;    // all events; its high bits count the periods
};

// Two globals so that the shift can change while readers use the old one (under RCU).
struct prop_descriptor {
	int index;
	prop_global pg[2];
	struct mutex mutex;  // serialises shift changes
};

// A participant with a per-CPU event count.
struct prop_local_percpu {
	percpu_counter events;
	int shift;             // the global shift its period number was taken with
	unsigned long period;  // the global period it last caught up with
	spinlock_t lock;
};

// A participant with a plain event count.
struct prop_local_single {
	unsigned long events;
	unsigned long period;
	int shift;
	spinlock_t lock;
};

[[nodiscard]] int prop_descriptor_init(prop_descriptor *pd, int shift);
void prop_change_shift(prop_descriptor *pd, int new_shift);

int prop_local_init_percpu(prop_local_percpu *pl);
void prop_local_destroy_percpu(prop_local_percpu *pl);
void __prop_inc_percpu(prop_descriptor *pd, prop_local_percpu *pl);
// As __prop_inc_percpu, but only while the share is at most frac / PROP_FRAC_BASE.
void __prop_inc_percpu_max(prop_descriptor *pd, prop_local_percpu *pl, long frac);
void prop_fraction_percpu(prop_descriptor *pd, prop_local_percpu *pl, long *numerator,
			  long *denominator);

int prop_local_init_single(prop_local_single *pl);
void prop_local_destroy_single(prop_local_single *pl);
void __prop_inc_single(prop_descriptor *pd, prop_local_single *pl);
void prop_fraction_single(prop_descriptor *pd, prop_local_single *pl, long *numerator,
			  long *denominator);
}
