// Timekeeping (placeholder until the clocks exist: time stands still at 0).

#include <quorv/timekeeping.h>

extern "C" {
void timekeeping_init(void) {}
s64 ktime_get_ns(void) { return 0; }
}
