// Idle governors registered with no framework behind them: a test calls a governor's own
// operations on a device of its making.
#include <quorv/cpuidle.h>

extern "C" {
int cpuidle_register_governor(cpuidle_governor *) { return 0; }
void cpuidle_unregister_governor(cpuidle_governor *) {}
}
