// Host twin of the capability check: tests decide whether the caller holds the privileges.
#include "host_kernel.h"
#include "capable_host.h"

#include <quorv/capability.h>

namespace {
bool capable_allowed = true;

void capable_host_reset() { capable_allowed = true; }
HOST_RESET_HOOK(capable_host_reset);
}  // namespace

void host_set_capable(bool allowed) { capable_allowed = allowed; }

extern "C" int capable(int) { return capable_allowed; }
