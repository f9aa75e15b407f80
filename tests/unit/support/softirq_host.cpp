// Host bottom-half switch: a per-thread disable count that tests can read.
#include "bottom_half_host.h"

#include <quorv/bottom_half.h>

namespace {
thread_local int bh_count;
}

int host_bh_disable_count(void) { return bh_count; }

extern "C" {
void local_bh_disable(void) { bh_count++; }
void local_bh_enable(void) { bh_count--; }
}
