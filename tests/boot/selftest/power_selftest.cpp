// The device of the power-resource SSDT taken to D0 and back to D3 ("selftest=power", late):
// each step prints its result and the last _ON/_OFF mark on pc-testdev's register.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>

#include <asm/io.h>

namespace {

void power_step(acpi_handle handle, int state)
{
	int err = acpi_bus_set_power(handle, state);
	printk(KERN_INFO "power: D%d (%d), last mark 0x%02x\n", state, err, inb(0xe0));
}

void power_selftest()
{
	acpi_handle handle;
	if (acpi_get_handle(nullptr, "\\_SB.PDEV", &handle) != AE_OK) {
		printk(KERN_INFO "power: no device\n");
		return;
	}
	power_step(handle, ACPI_STATE_D0);
	power_step(handle, ACPI_STATE_D3);
}

}  // namespace

LATE_BOOT_SELFTEST("power", power_selftest);
