// The profiling timer multiplier: the local APIC timer here runs at the tick rate only.
#include <asm/apic.h>
#include <quorv/errno.h>

extern "C" {
int setup_profiling_timer(unsigned int) { return -EINVAL; }
}
