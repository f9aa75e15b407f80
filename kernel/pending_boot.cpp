// Start-up services the init thread calls, until they exist: no other CPU balances for a
// tickless one, and no asynchronous calls are ever queued, so there is nothing to wait for.
#include <quorv/async.h>
#include <quorv/sched.h>

extern "C" {
int select_nohz_load_balancer(int) { return 0; }
void async_synchronize_full(void) {}
}
