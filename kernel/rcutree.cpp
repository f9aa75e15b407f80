// RCU start-up (placeholder until RCU is built).
#include <quorv/rcupdate.h>

extern "C" {
void rcu_init(void) {}
void rcu_scheduler_starting(void) {}
}
