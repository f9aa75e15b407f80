// Sleepable read-copy-update: readers bracket a section with a slot index and may sleep inside
// it; a writer flips new readers to the other slot and waits for the old slot to drain.
#pragma once

#include <quorv/mutex.h>
#include <quorv/types.h>

extern "C" {
// One CPU's readers per slot. A reader may leave on another CPU than it entered on, so one
// CPU's count may go negative: only the sum over all CPUs means anything.
struct srcu_struct_array {
	int c[2];
};

struct srcu_struct {
	int completed;                       // slot flips so far; its low bit is the readers' slot
	srcu_struct_array *per_cpu_ref;      // per-CPU counters
	mutex mutex;                         // one writer at a time
};

// 0, or -ENOMEM when the per-CPU counters cannot be had.
int init_srcu_struct(srcu_struct *sp);
// Frees the counters, unless readers are still inside (then warns and leaks them).
void cleanup_srcu_struct(srcu_struct *sp);
int srcu_read_lock(srcu_struct *sp);
void srcu_read_unlock(srcu_struct *sp, int idx);
// Returns once every reader that entered before the call has left.
void synchronize_srcu(srcu_struct *sp);
long srcu_batches_completed(srcu_struct *sp);
}
