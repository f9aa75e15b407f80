// The PCI function an operation region in configuration space belongs to: the kit knows the
// root bridge's bus, and the bridges between the root and the region's device tell the rest.
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_namespace.h>
#include <quorv/acpi/osl.h>
#include <quorv/pci.h>

namespace {

// From the root bridge down to the region: each device with an address is on the bus behind
// the bridge above it; a bridge's own bus is its primary one.
void derive_pci_id(acpi_handle root, acpi_handle child, acpi_pci_id *id, bool *is_bridge, u8 *bus_number)
{
	acpi_handle handle;
	if (acpi_get_parent(child, &handle) != AE_OK || handle == root || !handle)
		return;
	derive_pci_id(root, handle, id, is_bridge, bus_number);
	acpi_object_type type;
	if (acpi_get_type(handle, &type) != AE_OK || type != ACPI_TYPE_DEVICE)
		return;
	unsigned long long adr;
	if (acpi_evaluate_integer(handle, "_ADR", nullptr, &adr) != AE_OK)
		return;
	id->device = (u16)(adr >> 16);
	id->function = (u16)adr;
	if (*is_bridge)
		id->bus = *bus_number;
	u32 val;
	acpi_status status = acpi_os_read_pci_configuration(id, PCI_HEADER_TYPE, &val, 8);
	if (status == AE_OK && ((val & 0x7f) == PCI_HEADER_TYPE_BRIDGE || (val & 0x7f) == PCI_HEADER_TYPE_CARDBUS)) {
		if (acpi_os_read_pci_configuration(id, PCI_PRIMARY_BUS, &val, 8) != AE_OK)
			return;
		*is_bridge = true;
		id->bus = (u16)val;
		if (acpi_os_read_pci_configuration(id, PCI_SECONDARY_BUS, &val, 8) == AE_OK)
			*bus_number = (u8)val;
	} else {
		*is_bridge = false;
	}
}

}  // namespace

extern "C" {

void acpi_os_derive_pci_id(acpi_handle root_handle, acpi_handle handle, acpi_pci_id **pci_id)
{
	bool is_bridge = true;
	u8 bus_number = (u8)(*pci_id)->bus;
	derive_pci_id(root_handle, handle, *pci_id, &is_bridge, &bus_number);
}

}  // extern "C"
