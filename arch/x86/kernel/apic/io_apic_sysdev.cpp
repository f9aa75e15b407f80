// The IO-APICs as system devices: each keeps a copy of its redirection entries over suspend.
#include <asm/io_apic.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sysdev.h>

namespace {

// Registers a sysdev for each IO-APIC so that ioapic_suspend and ioapic_resume are called for it;
// a failed allocation or registration is logged and skips just that one.
sysdev_class ioapic_sysdev_class = {
	.name = "ioapic",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = ioapic_suspend,
	.resume = ioapic_resume,
	.kset = {},
};

}  // namespace

extern "C" int ioapic_init_sysfs(void)
{
	int error = sysdev_class_register(&ioapic_sysdev_class);
	if (error)
		return error;
	for (int i = 0; i < nr_ioapics && i < MAX_IO_APICS; i++) {
		auto *data = static_cast<sysfs_ioapic_data *>(kzalloc(sizeof(sysfs_ioapic_data), GFP_KERNEL));
		if (!data) {
			printk(KERN_ERR "Can't suspend/resume IOAPIC %d\n", i);
			continue;
		}
		int pins = nr_ioapic_registers[i];
		// Clamped to the range 0 to IO_APIC_MAX_PINS, so a count of -1 is stored as 0.
		data->nr_entries = pins < 0 ? 0 : pins > IO_APIC_MAX_PINS ? IO_APIC_MAX_PINS : pins;
		data->dev.id = i;
		// The class must already be registered when a device refers to it.
		data->dev.cls = &ioapic_sysdev_class;
		if (sysdev_register(&data->dev)) {
			kfree(data);
			printk(KERN_ERR "Can't suspend/resume IOAPIC %d\n", i);
		}
	}
	return 0;
}

device_initcall(ioapic_init_sysfs);
