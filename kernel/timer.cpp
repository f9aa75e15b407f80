// The tick counter.
#include <quorv/jiffies.h>

extern "C" {
volatile unsigned long jiffies;
u64 jiffies_64;
}
