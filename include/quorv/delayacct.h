// Delay accounting: the per-task record of block I/O, swap-in and reclaim waits, and its start-up.
#pragma once

#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct task_struct;
struct taskstats;

// The current block I/O wait is a swap-in.
#define DELAYACCT_PF_SWAPIN 0x00000002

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
// Waits timed: block I/O (a swap-in while the flag is set) and direct reclaim.
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(void);
void __delayacct_freepages_start(void);
void __delayacct_freepages_end(void);
// Adds a task's delays and CPU figures into a record.
int __delayacct_add_tsk(taskstats *d, task_struct *tsk);
// A task's block I/O plus swap-in delay in 1/100 s.
u64 __delayacct_blkio_ticks(task_struct *tsk);

// The hooks the waits call: nothing while the current task has no record.
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);
void delayacct_blkio_start(void);
void delayacct_blkio_end(void);
void delayacct_freepages_start(void);
void delayacct_freepages_end(void);
}
