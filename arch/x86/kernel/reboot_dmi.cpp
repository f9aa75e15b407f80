// Machines whose keyboard-controller reset is known not to work: their firmware identity
// picks the BIOS or the PCI reset method at start-up, over the "reboot=" choice.
#include <asm/reboot.h>
#include <quorv/dmi.h>
#include <quorv/init.h>
#include <quorv/printk.h>

namespace {

int set_bios_reboot(const dmi_system_id *d)
{
	if (reboot_type != BOOT_BIOS) {
		reboot_type = BOOT_BIOS;
		printk(KERN_INFO "%s series board detected. Selecting BIOS-method for reboots.\n", d->ident);
	}
	return 0;
}

int set_pci_reboot(const dmi_system_id *d)
{
	if (reboot_type != BOOT_CF9) {
		reboot_type = BOOT_CF9;
		printk(KERN_INFO "%s series board detected. Selecting PCI-method for reboots.\n", d->ident);
	}
	return 0;
}

#define BIOS_ROW(ident, vendor, product) \
	{set_bios_reboot, ident, {DMI_MATCH(DMI_SYS_VENDOR, vendor), DMI_MATCH(DMI_PRODUCT_NAME, product)}, nullptr}
#define DELL_BOARD_ROW(ident, product, board)                                                          \
	{set_bios_reboot,                                                                              \
	 ident,                                                                                        \
	 {DMI_MATCH(DMI_SYS_VENDOR, "Dell Inc."), DMI_MATCH(DMI_PRODUCT_NAME, product),                \
	  DMI_MATCH(DMI_BOARD_NAME, board)},                                                           \
	 nullptr}
#define PCI_ROW(ident, product) \
	{set_pci_reboot, ident, {DMI_MATCH(DMI_SYS_VENDOR, "Apple Inc."), DMI_MATCH(DMI_PRODUCT_NAME, product)}, nullptr}

const dmi_system_id reboot_dmi_table[] = {
	BIOS_ROW("Dell E520", "Dell Inc.", "Dell DM061"),
	BIOS_ROW("Dell PowerEdge 1300", "Dell Computer Corporation", "PowerEdge 1300/"),
	BIOS_ROW("Dell PowerEdge 300", "Dell Computer Corporation", "PowerEdge 300/"),
	BIOS_ROW("Dell OptiPlex 745", "Dell Inc.", "OptiPlex 745"),
	DELL_BOARD_ROW("Dell OptiPlex 745", "OptiPlex 745", "0MM599"),
	DELL_BOARD_ROW("Dell OptiPlex 745", "OptiPlex 745", "0KW626"),
	DELL_BOARD_ROW("Dell OptiPlex 330", "OptiPlex 330", "0KP561"),
	DELL_BOARD_ROW("Dell OptiPlex 360", "OptiPlex 360", "0T656F"),
	DELL_BOARD_ROW("Dell OptiPlex 760", "OptiPlex 760", "0G919G"),
	BIOS_ROW("Dell PowerEdge 2400", "Dell Computer Corporation", "PowerEdge 2400"),
	BIOS_ROW("Dell Precision T5400", "Dell Inc.", "Precision WorkStation T5400"),
	BIOS_ROW("HP Compaq Laptop", "Hewlett-Packard", "HP Compaq"),
	BIOS_ROW("Dell XPS710", "Dell Inc.", "Dell XPS710"),
	BIOS_ROW("Dell DXP061", "Dell Inc.", "Dell DXP061"),
	BIOS_ROW("Sony VGN-Z540N", "Sony Corporation", "VGN-Z540N"),
	BIOS_ROW("CompuLab SBC-FITPC2", "CompuLab", "SBC-FITPC2"),
	{set_bios_reboot,
	 "ASUS P4S800",
	 {DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTeK Computer INC."), DMI_MATCH(DMI_BOARD_NAME, "P4S800")},
	 nullptr},
	{},
};

const dmi_system_id pci_reboot_dmi_table[] = {
	PCI_ROW("Apple MacBook5", "MacBook5"),
	PCI_ROW("Apple MacBookPro5", "MacBookPro5"),
	PCI_ROW("Apple Macmini3,1", "Macmini3,1"),
	PCI_ROW("Apple iMac9,1", "iMac9,1"),
	{},
};

}  // namespace

extern "C" {
int reboot_init(void)
{
	dmi_check_system(reboot_dmi_table);
	return 0;
}

int pci_reboot_init(void)
{
	dmi_check_system(pci_reboot_dmi_table);
	return 0;
}
}

// The PCI table is checked first, then the BIOS table.
core_initcall(pci_reboot_init);
core_initcall(reboot_init);
