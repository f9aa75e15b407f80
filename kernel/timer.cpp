// The tick counter.
#include <quorv/jiffies.h>
#include <quorv/timer.h>

extern "C" {
volatile unsigned long jiffies;
u64 jiffies_64;
}

// The timer wheel comes with the time issue.
extern "C" void init_timers(void) {}
