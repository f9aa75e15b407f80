// Host version of the allocator's "up" state: the host kmalloc works from the start, but
// tests may pretend it is not there yet to see the early-boot paths.
#include "slab_state_host.h"

#include <quorv/slab.h>

namespace {
bool slab_up = true;
}

void host_set_slab_available(bool up) { slab_up = up; }

extern "C" int slab_is_available(void) { return slab_up; }
