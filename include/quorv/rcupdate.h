// Read-copy update: readers walk shared data without locks; writers publish with ordered
// stores and free old versions only after a grace period.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};
static_assert(sizeof(rcu_head) == 8);

// Runs func(head) once every reader that might see the object has left its section.
void call_rcu(rcu_head *head, void (*func)(rcu_head *head));
void call_rcu_sched(rcu_head *head, void (*func)(rcu_head *head));
// The same for readers that only keep softirqs off.
void call_rcu_bh(rcu_head *head, void (*func)(rcu_head *head));
// Waits for a full grace period (at once with one CPU online).
void synchronize_rcu(void);
void synchronize_sched(void);
void synchronize_rcu_bh(void);
void synchronize_rcu_expedited(void);
// Waits until every callback queued before the call has run.
void rcu_barrier(void);
void rcu_barrier_bh(void);
void rcu_barrier_sched(void);
long rcu_batches_completed(void);
long rcu_batches_completed_sched(void);
long rcu_batches_completed_bh(void);
// Per-tick check of this CPU's quiescent states.
void rcu_check_callbacks(int cpu, int user);
// 1 when the CPU has callbacks queued, so its tick must go on.
int rcu_needs_cpu(int cpu);
// The CPU enters or leaves tickless idle.
void rcu_enter_nohz(void);
void rcu_exit_nohz(void);
void rcu_nmi_enter(void);
void rcu_nmi_exit(void);
// Set once the scheduler may switch tasks.
extern int rcu_scheduler_active;
}

// Readers pair with the sched flavour: without preemption a section needs no more than
// keeping the compiler from moving accesses out of it.
inline void rcu_read_lock(void) { barrier(); }
inline void rcu_read_unlock(void) { barrier(); }

// x86 keeps dependent loads and stores in order; only the compiler must be held back.
#define rcu_dereference(p) ({ __typeof__(p) _p1 = ACCESS_ONCE(p); barrier(); _p1; })
#define rcu_assign_pointer(p, v) ({                     \
	__typeof__(p) _v1 = (v);                        \
	barrier();                                      \
	ACCESS_ONCE(p) = _v1;                           \
	_v1;                                            \
})

extern "C" {
void rcu_init(void);
void rcu_scheduler_starting(void);
// Whether this CPU still has RCU work that needs its tick.
int rcu_needs_cpu(int cpu);
// The CPU stops or restarts its tick in idle: it leaves or rejoins the grace-period machinery.
void rcu_enter_nohz(void);
void rcu_exit_nohz(void);
// A CPU enters or leaves a hard interrupt.
void rcu_irq_enter(void);
void rcu_irq_exit(void);
// Quiescent states of a CPU: a softirq round done, a context switch or its equivalent.
void rcu_bh_qs(int cpu);
void rcu_sched_qs(int cpu);
}
