// The device model's start-up in the host container: /sys/devices and /sys/dev, /sys/bus,
// /sys/class, /sys/firmware, /sys/hypervisor, the platform bus and the system devices.
#include "base.h"

#include <quorv/cpu_dev.h>
#include <quorv/platform_device.h>
#include <quorv/sysdev.h>

extern "C" void driver_init(void)
{
	// Each builder reports its own failure; start-up goes on without the missing directory.
	devices_init();
	buses_init();
	classes_init();
	firmware_init();
	hypervisor_init();
	platform_bus_init();
	system_bus_init();
	cpu_dev_init();
}
