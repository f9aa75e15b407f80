// RCU start-up (placeholder until RCU is built).
#include <quorv/rcupdate.h>

extern "C" {
void rcu_init(void) {}
void rcu_scheduler_starting(void) {}
}

// No grace periods are tracked yet, so a tick reports nothing.
extern "C" void rcu_check_callbacks(int, int) {}
