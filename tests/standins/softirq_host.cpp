// Host bottom-half switch: a per-thread disable count that tests can read.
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
}
