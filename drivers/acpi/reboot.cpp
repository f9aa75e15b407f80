// Restart through the FADT's reset register: a byte written to PCI configuration space of bus 0,
// or to system memory or I/O through the kit.
#include <quorv/acpi.h>
#include <quorv/acpi/kit_sleep.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/osl.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" void acpi_reboot(void)
{
	if (acpi_disabled)
		return;
	const acpi_generic_address &rr = acpi_gbl_FADT.reset_register;
	// Only a byte-wide register at bit 0 is one the kernel knows how to write.
	if (!(acpi_gbl_FADT.flags & ACPI_FADT_RESET_REGISTER) || rr.bit_width != 8 || rr.bit_offset != 0)
		return;
	u8 reset_value = acpi_gbl_FADT.reset_value;
	switch (rr.space_id) {
	case ACPI_ADR_SPACE_PCI_CONFIG: {
		pci_bus *bus0 = pci_find_bus(0, 0);
		if (!bus0)
			return;
		unsigned int dev = (unsigned int)((rr.address >> 32) & 0xffff);
		unsigned int func = (unsigned int)((rr.address >> 16) & 0xffff);
		unsigned int devfn = (dev << 3) | (func & 7);
		printk(KERN_DEBUG "Resetting with ACPI PCI RESET_REG.\n");
		pci_bus_write_config_byte(bus0, devfn, (int)(rr.address & 0xffff), reset_value);
		break;
	}
	case ACPI_ADR_SPACE_SYSTEM_MEMORY:
	case ACPI_ADR_SPACE_SYSTEM_IO:
		printk(KERN_DEBUG "ACPI MEMORY or I/O RESET_REG.\n");
		acpi_reset();
		break;
	}
	// Give the reset time to take before the caller tries another way.
	acpi_os_stall(10 * 1000 * 1000);
}
