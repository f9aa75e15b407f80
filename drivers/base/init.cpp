// The device model's start-up in the host container: /sys/devices and /sys/dev, /sys/bus,
// /sys/firmware and /sys/hypervisor.
#include "base.h"

extern "C" void driver_init(void)
{
	// Each builder reports its own failure; start-up goes on without the missing directory.
	devices_init();
	buses_init();
	firmware_init();
	hypervisor_init();
}
