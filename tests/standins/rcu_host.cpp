// Host grace periods: callbacks wait in a queue until synchronize_rcu or rcu_barrier, so a
// test sees freed-too-early objects while they are still queued.
#include <mutex>

#include "host_kernel.h"

#include <quorv/rcupdate.h>

namespace {
std::mutex rcu_queue_lock;
rcu_head *rcu_queue;
rcu_head **rcu_queue_tail = &rcu_queue;

// Callbacks a test left queued belong to objects that test owned: they are dropped.
void rcu_host_reset()
{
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
}
