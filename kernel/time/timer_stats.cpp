// Timer statistics: while switched on, every wheel timer and hrtimer expiry is counted by
// (timer, arming site, function, pid), so that the sources of wake-ups can be found.
#include <quorv/cpumask.h>
#include <quorv/hrtimer.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/timer_stats.h>

#include "timer_stats_internal.h"

namespace tstats {
entry entries[MAX_ENTRIES];
// Records are handed out in order and never freed singly, so the first nr_entries elements are the
// ones in use and the report can walk the array without the hash chains.
unsigned long nr_entries;
entry *tstat_hash_table[HASH_SIZE];
int overflow_count;
}  // namespace tstats

namespace {
using namespace tstats;
// table_lock serializes additions to the table. The per-CPU lock is taken outside it and covers a
// whole update, which gives sync_access something to wait on.
DEFINE_SPINLOCK(table_lock);
DEFINE_PER_CPU(spinlock_t, tstats_lookup_lock);

entry **tstat_head(const entry *e)
{
	// The xor is cut to nine bits, an index from 0 to 511. Different keys can share a chain, so a
	// hit still needs match_entries.
	unsigned long hash = ((unsigned long)e->timer ^ (unsigned long)e->start_func ^
			      (unsigned long)e->expire_func ^ (unsigned long)e->pid) & HASH_MASK;
	return &tstat_hash_table[hash];
}

bool match_entries(const entry *a, const entry *b)
{
	return a->timer == b->timer && a->start_func == b->start_func &&
	       a->expire_func == b->expire_func && a->pid == b->pid;
}

// Finds the record, or adds it while there is room; null when the table is full.
entry *tstat_lookup(const entry *key, const char *comm)
{
	entry **head = tstat_head(key);
	// Records are only ever appended after a barrier: the chain can be read without the lock.
	for (entry *e = __atomic_load_n(head, __ATOMIC_ACQUIRE); e; e = __atomic_load_n(&e->next, __ATOMIC_ACQUIRE))
		if (match_entries(e, key))
			return e;

	entry *found = nullptr;
	unsigned long flags;
	// The first search ran without this lock, so another CPU may have added the same key since;
	// the chain is searched again before a record is used up. Without a match, link ends at the
	// last next pointer, or at the head of an empty chain.
	spin_lock_irqsave(&table_lock, flags);
	entry **link = head;
	for (entry *e = *link; e; e = e->next) {
		if (match_entries(e, key)) {
			found = e;
			break;
		}
		link = &e->next;
	}
	if (!found && nr_entries < MAX_ENTRIES) {
		entry *e = &entries[nr_entries++];
		*e = *key;
		e->count = 0;
		e->next = nullptr;
		memcpy(e->comm, comm, TASK_COMM_LEN);
		e->comm[TASK_COMM_LEN] = 0;
		// The record must be filled in before the store makes it reachable, since unlocked
		// searches can follow the link at once.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		__atomic_store_n(link, e, __ATOMIC_RELEASE);
		found = e;
	}
	spin_unlock_irqrestore(&table_lock, flags);
	return found;
}
}  // namespace

void tstats::reset_entries(void)
{
	nr_entries = 0;
	memset(entries, 0, sizeof(entries));
	memset(tstat_hash_table, 0, sizeof(tstat_hash_table));
	__atomic_store_n(&overflow_count, 0, __ATOMIC_RELAXED);
}

// Passing through each lock waits for an update already inside it. Later updates must find
// timer_stats_active cleared, so the caller clears the flag first.
void tstats::sync_access(void)
{
	int cpu;
	for_each_online_cpu(cpu) {
		spinlock_t *lock = &per_cpu(tstats_lookup_lock, cpu);
		unsigned long flags;
		spin_lock_irqsave(lock, flags);
		spin_unlock_irqrestore(lock, flags);
	}
}

extern "C" {
int timer_stats_active;

void timer_stats_update_stats(void *timer, pid_t pid, void *startf, void *timerf, char *comm,
			      unsigned int timer_flag)
{
	entry input = {};
	input.timer = timer;
	input.start_func = startf;
	input.expire_func = timerf;
	input.pid = pid;
	input.timer_flag = timer_flag;

	spinlock_t *lock = &per_cpu(tstats_lookup_lock, raw_smp_processor_id());
	unsigned long flags;
	spin_lock_irqsave(lock, flags);
	// Tested under the lock: if tested before it, an update could still write after sync_access
	// had passed this CPU.
	if (__atomic_load_n(&timer_stats_active, __ATOMIC_ACQUIRE)) {
		entry *e = tstat_lookup(&input, comm);
		if (e)
			e->count++;
		else
			__atomic_add_fetch(&overflow_count, 1, __ATOMIC_RELAXED);
	}
	spin_unlock_irqrestore(lock, flags);
}

void __timer_stats_timer_set_start_info(timer_list *timer, void *addr)
{
	// The first arming site is kept until start_site is cleared, as init_timer_key and del_timer
	// do, so re-arming does not change who is charged.
	if (timer->start_site)
		return;
	timer->start_site = addr;
	memcpy(timer->start_comm, current->comm, TASK_COMM_LEN);
	timer->start_pid = current->pid;
}

void __timer_stats_hrtimer_set_start_info(hrtimer *timer, void *addr)
{
	if (timer->start_site)
		return;
	timer->start_site = addr;
	memcpy(timer->start_comm, current->comm, TASK_COMM_LEN);
	timer->start_pid = current->pid;
}

void init_timer_stats(void)
{
	int cpu;
	for_each_possible_cpu(cpu)
		spin_lock_init(&per_cpu(tstats_lookup_lock, cpu));
}
}
