// Placeholder grace periods until the RCU engine exists: with one task and no preemption
// no reader can be inside a section while a writer runs, so every grace period is over at once.
#include <quorv/rcupdate.h>

extern "C" {
void call_rcu(rcu_head *head, void (*func)(rcu_head *head))
{
	head->next = nullptr;
	head->func = func;
	func(head);
}

void synchronize_rcu(void) {}
void rcu_barrier(void) {}
}
