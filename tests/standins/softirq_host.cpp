// Host bottom-half switch: a per-thread disable count that tests can read. Tests of the
// softirq code itself use the real file instead.
#include "host_kernel.h"
#include "softirq_host.h"

#include <quorv/bottom_half.h>

namespace {
thread_local int bh_count;

void softirq_host_reset() { bh_count = 0; }
HOST_RESET_HOOK(softirq_host_reset);
}

int host_bh_disable_count(void) { return bh_count; }

extern "C" {
void local_bh_disable(void) { bh_count++; }
void local_bh_enable(void) { bh_count--; }
void local_bh_enable_ip(unsigned long) { bh_count--; }
void _local_bh_enable(void) { bh_count--; }
}
