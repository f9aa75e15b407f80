// The device model's start-up (placeholder until the device core exists: only the classes,
// the platform bus and the system devices are set up).
#include <quorv/cpu_dev.h>
#include <quorv/device.h>
#include <quorv/platform_device.h>
#include <quorv/sysdev.h>

extern "C" void driver_init(void)
{
	classes_init();
	platform_bus_init();
	system_bus_init();
	cpu_dev_init();
}
