// Calls the device core makes of services not built yet: no managed resources are ever
// recorded and drivers have no /sys/module entries.
#include <quorv/device.h>

extern "C" {
int devres_release_all(device *) { return 0; }
void module_add_driver(module *, device_driver *) {}
void module_remove_driver(device_driver *) {}
}

// Until probing exists no probe ever runs.
extern "C" {
void wait_for_device_probe(void) {}
int driver_probe_done(void) { return 0; }
}
