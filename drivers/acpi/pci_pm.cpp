// ACPI as the PCI power platform: the namespace object bound to a function powers it, chooses its
// sleep state and arms its wake-up; and the FADT's word on MSI and link power management.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "sleep.h"

namespace {

constexpr u16 FADT_NO_MSI = 0x08;
constexpr u16 FADT_NO_ASPM = 0x10;

acpi_handle handle_of(pci_dev *dev) { return dev->dev.archdata.acpi_handle; }

bool acpi_pci_power_manageable(pci_dev *dev)
{
	acpi_handle handle = handle_of(dev);
	return handle ? acpi_bus_power_manageable(handle) : false;
}

bool acpi_pci_can_wakeup(pci_dev *dev)
{
	acpi_handle handle = handle_of(dev);
	return handle ? acpi_bus_can_wakeup(handle) : false;
}

int acpi_pci_set_power_state(pci_dev *dev, pci_power_t state)
{
	static const int acpi_states[] = {ACPI_STATE_D0, ACPI_STATE_D1, ACPI_STATE_D2, ACPI_STATE_D3,
					  ACPI_STATE_D3};
	acpi_handle handle = handle_of(dev);
	acpi_handle ej0;
	// A function that can be ejected is powered by its slot, not here.
	if (!handle || ACPI_SUCCESS(acpi_get_handle(handle, "_EJ0", &ej0)))
		return -ENODEV;
	if (state < PCI_D0 || state > PCI_D3cold)
		return -EINVAL;
	int error = acpi_bus_set_power(handle, acpi_states[state]);
	if (!error)
		dev_printk(KERN_INFO, &dev->dev, "power state changed by ACPI to D%d\n", state);
	return error;
}

pci_power_t acpi_pci_choose_state(pci_dev *dev)
{
	int state = acpi_pm_device_sleep_state(&dev->dev, nullptr);
	return state >= ACPI_STATE_D0 && state <= ACPI_STATE_D3 ? (pci_power_t)state : PCI_POWER_ERROR;
}

// A conventional function that cannot wake through its own object wakes through a bridge's:
// the nearest that accepts, a PCI Express one, or the root bridge.
int acpi_pci_sleep_wake(pci_dev *dev, bool enable)
{
	if (acpi_pci_can_wakeup(dev))
		return acpi_pm_device_sleep_wake(&dev->dev, enable);
	if (dev->is_pcie)
		return 0;
	pci_bus *bus = dev->bus;
	for (; bus->self; bus = bus->parent) {
		pci_dev *bridge = bus->self;
		if (!acpi_pm_device_sleep_wake(&bridge->dev, enable) || bridge->is_pcie)
			return 0;
	}
	if (bus->bridge)
		acpi_pm_device_sleep_wake(bus->bridge, enable);
	return 0;
}

pci_platform_pm_ops acpi_pci_platform_pm = {
	.is_manageable = acpi_pci_power_manageable,
	.set_state = acpi_pci_set_power_state,
	.choose_state = acpi_pci_choose_state,
	.can_wakeup = acpi_pci_can_wakeup,
	.sleep_wake = acpi_pci_sleep_wake,
};

int __init acpi_pci_init(void)
{
	if (acpi_disabled)
		return 0;
	if (acpi_gbl_FADT.boot_flags & FADT_NO_MSI) {
		printk(KERN_INFO "ACPI FADT declares the system doesn't support MSI, so disable it\n");
		pci_no_msi();
	}
	if (acpi_gbl_FADT.boot_flags & FADT_NO_ASPM) {
		printk(KERN_INFO "ACPI FADT declares the system doesn't support PCIe ASPM, so disable it\n");
		pcie_no_aspm();
	}
	return pci_set_platform_pm(&acpi_pci_platform_pm);
}
arch_initcall(acpi_pci_init);

}  // namespace
