// The device model's start-up (placeholder until the device core exists: its roots, the
// classes, the platform bus and the system devices; no buses, firmware or hypervisor roots).
#include <quorv/cpu_dev.h>
#include <quorv/device.h>
#include <quorv/platform_device.h>
#include <quorv/sysdev.h>

extern "C" void driver_init(void)
{
	devices_init();
	classes_init();
	platform_bus_init();
	system_bus_init();
	cpu_dev_init();
}
