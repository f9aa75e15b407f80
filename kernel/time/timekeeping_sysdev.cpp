// Timekeeping as a system device: the clocks stop with the last devices and restart first.
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/sysdev.h>
#include <quorv/timekeeping.h>

namespace {

int timekeeping_sysdev_suspend(sys_device *, pm_message) { return timekeeping_suspend(); }
int timekeeping_sysdev_resume(sys_device *) { return timekeeping_resume(); }

} // namespace

sysdev_class timekeeping_sysclass = {
	.name = "timekeeping",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = timekeeping_sysdev_suspend,
	.resume = timekeeping_sysdev_resume,
	.kset = {},
};

sys_device device_timer = {.id = 0, .cls = &timekeeping_sysclass, .kobj = {}};

int timekeeping_init_device(void)
{
	int error = sysdev_class_register(&timekeeping_sysclass);
	if (!error)
		error = sysdev_register(&device_timer);
	return error;
}

device_initcall(timekeeping_init_device);
