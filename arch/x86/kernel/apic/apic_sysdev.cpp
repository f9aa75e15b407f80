// The local APIC as a system device: its registers kept over suspend.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/sysdev.h>

namespace {

sysdev_class lapic_sysclass = {
	.name = "lapic",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = lapic_suspend,
	.resume = lapic_resume,
	.kset = {},
};

sys_device device_lapic = {.id = 0, .cls = &lapic_sysclass, .kobj = {}};

}  // namespace

extern "C" int init_lapic_sysfs(void)
{
	if (!cpu_has_apic)
		return 0;
	int error = sysdev_class_register(&lapic_sysclass);
	if (!error)
		error = sysdev_register(&device_lapic);
	return error;
}

core_initcall(init_lapic_sysfs);
