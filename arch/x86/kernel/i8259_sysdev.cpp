// The 8259A pair as a system device: masked at shutdown, its trigger modes kept over suspend.
#include <asm/i8259.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/sysdev.h>

sysdev_class i8259_sysdev_class = {
	.name = "i8259",
	.drivers = {},
	.shutdown = i8259A_shutdown,
	.suspend = i8259A_suspend,
	.resume = i8259A_resume,
	.kset = {},
};

sys_device device_i8259A = {.id = 0, .cls = &i8259_sysdev_class, .kobj = {}};

int i8259A_init_sysfs(void)
{
	int error = sysdev_class_register(&i8259_sysdev_class);
	if (!error)
		error = sysdev_register(&device_i8259A);
	return error;
}

device_initcall(i8259A_init_sysfs);
