// The tick counter.
#include <quorv/jiffies.h>
#include <quorv/timer.h>

extern "C" {
volatile unsigned long jiffies;
u64 jiffies_64;
}

// The timer wheel does not exist yet.
extern "C" void init_timers(void) {}
