// Requests to the per-CPU migration threads and the expedited grace-period state.
#pragma once

#include <quorv/completion.h>
#include <quorv/list.h>
#include <quorv/notifier.h>

#include "sched_internal.h"

#define RCU_EXPEDITED_STATE_IDLE -1
#define RCU_EXPEDITED_STATE_POST -2

extern "C" {
// A request on a run queue's migration_queue; lives on the requester's stack.
struct migration_req {
	list_head list;
	task_struct *task;  // null for a grace-period request
	int dest_cpu;  // destination, or the grace-period state
	completion done;
};

extern int synchronize_sched_expedited_count;
extern int rcu_expedited_state;

int migration_thread(int cpu);
// 1 if p was moved (or had already left src_cpu), 0 if dest_cpu is inactive or not allowed.
int __migrate_task(task_struct *p, int src_cpu, int dest_cpu);
int rcu_expedited_torture_stats(char *page);
int migration_call(notifier_block *nfb, unsigned long action, void *hcpu);
}
