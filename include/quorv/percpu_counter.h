// Approximate counters that scale: each CPU counts into its own part and folds it into the
// shared total only when the part reaches the batch size.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

struct lock_class_key;

extern "C" {
struct percpu_counter {
	spinlock_t lock;
	s64 count;          // folded total; off by at most batch x CPUs
	list_head list;     // on the list of all counters, for CPU hot-plug
	s32 *counters;      // per-CPU parts
};

// max(32, 2 x online CPUs), recomputed on CPU hot-plug.
extern int percpu_counter_batch;

[[nodiscard]] int __percpu_counter_init(percpu_counter *fbc, s64 amount, lock_class_key *key);
void percpu_counter_destroy(percpu_counter *fbc);
void percpu_counter_set(percpu_counter *fbc, s64 amount);
void __percpu_counter_add(percpu_counter *fbc, s64 amount, s32 batch);
// The exact value: the total plus every online CPU's part.
s64 __percpu_counter_sum(percpu_counter *fbc);
// Start-up: the batch size and the CPU hot-plug callback.
int percpu_counter_startup(void);
}

#define percpu_counter_init(fbc, value) __percpu_counter_init(fbc, value, nullptr)

inline void percpu_counter_add(percpu_counter *fbc, s64 amount)
{
	__percpu_counter_add(fbc, amount, percpu_counter_batch);
}
inline void percpu_counter_inc(percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
inline void percpu_counter_dec(percpu_counter *fbc) { percpu_counter_add(fbc, -1); }
inline void percpu_counter_sub(percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }

inline s64 percpu_counter_sum(percpu_counter *fbc) { return __percpu_counter_sum(fbc); }
inline s64 percpu_counter_sum_positive(percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);
	return ret < 0 ? 0 : ret;
}

inline s64 percpu_counter_read(const percpu_counter *fbc) { return fbc->count; }
// A small negative total can be an artefact of unfolded parts: it reads as 1.
inline s64 percpu_counter_read_positive(const percpu_counter *fbc)
{
	s64 ret = ACCESS_ONCE(fbc->count);
	return ret >= 0 ? ret : 1;
}
