// The timer statistics table, shared by the counting side and its /proc file.
#pragma once

#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

namespace tstats {
constexpr int MAX_ENTRIES = 1024;
constexpr int HASH_BITS = 9;
constexpr int HASH_SIZE = 1 << HASH_BITS;
constexpr int HASH_MASK = HASH_SIZE - 1;

// One statistics record.
struct entry {
	entry *next;  // hash chain
	void *timer;
	void *start_func;
	void *expire_func;
	pid_t pid;
	unsigned int count;
	unsigned int timer_flag;  // bit 0: deferrable wheel timer
	char comm[TASK_COMM_LEN + 1];
} __attribute__((aligned(64)));

extern entry entries[MAX_ENTRIES];
extern unsigned long nr_entries;
extern entry *tstat_hash_table[HASH_SIZE];
extern int overflow_count;

// Empties the table for a new sample (statistics off).
void reset_entries(void);
// Waits out every update still running on some CPU.
void sync_access(void);
}  // namespace tstats
