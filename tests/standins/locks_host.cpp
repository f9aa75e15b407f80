// Host twin of fs/locks.cpp: no locks exist; the release calls are counted for the tests.
#include "host_kernel.h"
#include "locks_host.h"

#include <quorv/fs.h>

namespace {
int flock_removals;
void locks_host_reset() { flock_removals = 0; }
HOST_RESET_HOOK(locks_host_reset);
}  // namespace

int host_flock_removals() { return flock_removals; }

extern "C" {
void locks_remove_flock(file *) { flock_removals++; }
}
