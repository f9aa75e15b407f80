// Host grace periods: callbacks of every flavour wait in one queue until a synchronize or a
// barrier, so a test sees freed-too-early objects while they are still queued. Stands for the
// whole engine (kernel/rcupdate.cpp and kernel/rcutree.cpp): ticks and quiescent states do
// nothing here.
#include <atomic>
#include <mutex>

#include "host_kernel.h"
#include "rcu_host.h"

#include <quorv/notifier.h>
#include <quorv/rcutree.h>

namespace {
std::mutex rcu_queue_lock;
rcu_head *rcu_queue;
rcu_head **rcu_queue_tail = &rcu_queue;

// NMI sections entered and not yet left.
std::atomic<int> nmi_depth;

// Callbacks a test left queued belong to objects that test owned: they are dropped.
void rcu_host_reset()
{
	nmi_depth = 0;
	std::lock_guard<std::mutex> g(rcu_queue_lock);
	rcu_queue = nullptr;
	rcu_queue_tail = &rcu_queue;
}
HOST_RESET_HOOK(rcu_host_reset);
}

extern "C" {
void call_rcu(rcu_head *head, void (*func)(rcu_head *head))
{
	std::lock_guard<std::mutex> g(rcu_queue_lock);
	head->next = nullptr;
	head->func = func;
	*rcu_queue_tail = head;
	rcu_queue_tail = &head->next;
}

void rcu_barrier(void)
{
	rcu_head *list;
	{
		std::lock_guard<std::mutex> g(rcu_queue_lock);
		list = rcu_queue;
		rcu_queue = nullptr;
		rcu_queue_tail = &rcu_queue;
	}
	while (list) {
		rcu_head *next = list->next;
		list->func(list);
		list = next;
	}
}

void synchronize_rcu(void) { rcu_barrier(); }
void synchronize_sched(void) { rcu_barrier(); }
void synchronize_rcu_bh(void) { rcu_barrier(); }
void synchronize_rcu_expedited(void) { rcu_barrier(); }
void call_rcu_sched(rcu_head *head, void (*func)(rcu_head *head)) { call_rcu(head, func); }
void call_rcu_bh(rcu_head *head, void (*func)(rcu_head *head)) { call_rcu(head, func); }
void rcu_barrier_bh(void) { rcu_barrier(); }
void rcu_barrier_sched(void) { rcu_barrier(); }
long rcu_batches_completed(void) { return 0; }
long rcu_batches_completed_sched(void) { return 0; }
long rcu_batches_completed_bh(void) { return 0; }

int rcu_scheduler_active;
rcu_state rcu_sched_state;
rcu_state rcu_bh_state;
int blimit = 10;
int qhimark = 10000;
int qlowmark = 100;
void rcu_init(void) {}
void rcu_scheduler_starting(void) { rcu_scheduler_active = 1; }
void rcu_irq_enter(void) {}
void rcu_irq_exit(void) {}
void rcu_nmi_enter(void) { nmi_depth++; }
void rcu_nmi_exit(void) { nmi_depth--; }
void rcu_enter_nohz(void) {}
void rcu_exit_nohz(void) {}
void rcu_bh_qs(int) {}
void rcu_sched_qs(int) {}
void rcu_check_callbacks(int, int) {}
int rcu_needs_cpu(int) { return 0; }
void rcu_process_callbacks(softirq_action *) {}
int rcu_cpu_notify(notifier_block *, unsigned long, void *) { return NOTIFY_OK; }
}

DEFINE_PER_CPU(rcu_data, rcu_sched_data);
DEFINE_PER_CPU(rcu_data, rcu_bh_data);
DEFINE_PER_CPU(rcu_dynticks, rcu_dynticks);

int host_rcu_nmi_depth() { return nmi_depth; }
