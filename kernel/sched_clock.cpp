// The scheduler clock (placeholder until the clocks exist: time stands at 0).
#include <quorv/sched.h>

extern "C" {
void sched_clock_init(void) {}
unsigned long long cpu_clock(int) { return 0; }
}
