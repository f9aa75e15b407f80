// Host twin of the device core's pending calls: managed-resource release is counted, module
// links do nothing.
#include "devcore_pending_host.h"
#include "host_kernel.h"

#include <quorv/device.h>

namespace {
int releases;
device *last;

void devcore_pending_reset()
{
	releases = 0;
	last = nullptr;
}
HOST_RESET_HOOK(devcore_pending_reset);
}  // namespace

int host_devres_releases() { return releases; }
device *host_devres_last() { return last; }

extern "C" {
int devres_release_all(device *dev)
{
	releases++;
	last = dev;
	return 0;
}
void module_add_driver(module *, device_driver *) {}
void module_remove_driver(device_driver *) {}
}
