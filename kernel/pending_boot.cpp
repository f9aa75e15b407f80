// Start-up services the init thread calls, until they exist: no other CPU balances for a
// tickless one.
#include <quorv/sched.h>

extern "C" {
int select_nohz_load_balancer(int) { return 0; }
}
