// RCU start-up (placeholder until RCU is built).
#include <quorv/rcupdate.h>

extern "C" {
void rcu_init(void) {}
void rcu_scheduler_starting(void) {}
void rcu_irq_enter(void) {}
void rcu_irq_exit(void) {}
void rcu_bh_qs(int) {}
void rcu_sched_qs(int) {}
}

// No grace periods are tracked yet, so a tick reports nothing.
extern "C" void rcu_check_callbacks(int, int) {}
