// Host twin of the capability check: tests decide whether the caller holds the privileges.
#include "host_kernel.h"
#include "capable_host.h"

#include <quorv/capability.h>

namespace {
bool capable_allowed = true;
unsigned long long capabilities_held;

void capable_host_reset()
{
	capable_allowed = true;
	capabilities_held = 0;
}
HOST_RESET_HOOK(capable_host_reset);
}  // namespace

void host_set_capable(bool allowed)
{
	capable_allowed = allowed;
	capabilities_held = 0;
}

void host_set_capabilities(unsigned long long held)
{
	capable_allowed = false;
	capabilities_held = held;
}

extern "C" int capable(int cap) { return capable_allowed || (cap >= 0 && cap < 64 && (capabilities_held >> cap & 1)); }
