// Delay accounting: the per-task record of block I/O, swap-in and reclaim waits, and its start-up.
#pragma once

#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct task_struct;

struct task_delay_info {
	spinlock_t lock;
	unsigned int flags;  // bit 1: the current block I/O wait is a swap-in
	u64 blkio_start, blkio_end;  // the current block I/O or swap-in wait
	u64 blkio_delay;  // nanoseconds
	u64 swapin_delay;
	u32 blkio_count;
	u32 swapin_count;
	u64 freepages_start, freepages_end;  // the current reclaim wait
	u64 freepages_delay;
	u32 freepages_count;
};

// Delay accounting is on ("nodelayacct" turns it off); the scheduler then also keeps each
// task's sched_info.
extern int delayacct_on;
// The record cache and the boot task's record.
void delayacct_init(void);
// A zeroed record for a new task (none when the allocation fails); its release.
void __delayacct_tsk_init(task_struct *tsk);
void __delayacct_tsk_free(task_struct *tsk);
}
