// Machines whose firmware tables are known to mislead: ACPI off, processors only ("acpi=ht"),
// no interrupt routing or no PCI through ACPI; and laptops whose IRQ0 override is wrong.
#include <quorv/acpi.h>
#include <quorv/bug.h>
#include <quorv/dmi.h>
#include <quorv/printk.h>

#include "boot_internal.h"

namespace {

int dmi_disable_acpi(const dmi_system_id *d)
{
	if (!acpi_force) {
		printk(KERN_NOTICE "%s detected: acpi off\n", d->ident);
		disable_acpi();
	} else {
		printk(KERN_NOTICE "Warning: DMI blacklist says broken, but acpi forced\n");
	}
	return 0;
}

int force_acpi_ht(const dmi_system_id *d)
{
	if (!acpi_force) {
		printk(KERN_NOTICE "%s detected: force use of acpi=ht\n", d->ident);
		disable_acpi();
		acpi_ht = 1;
	} else {
		printk(KERN_NOTICE "Warning: acpi=force overrules DMI blacklist: acpi=ht\n");
	}
	return 0;
}

int disable_acpi_irq(const dmi_system_id *d)
{
	if (!acpi_force) {
		printk(KERN_NOTICE "%s detected: force use of acpi=noirq\n", d->ident);
		acpi_noirq = 1;
	}
	return 0;
}

int disable_acpi_pci(const dmi_system_id *d)
{
	if (!acpi_force) {
		printk(KERN_NOTICE "%s detected: force use of pci=noacpi\n", d->ident);
		acpi_pci_disabled = 1;
		acpi_noirq = 1;
	}
	return 0;
}

int dmi_ignore_irq0_timer_override(const dmi_system_id *d)
{
	if (!acpi_skip_timer_override) {
		WARN(1, KERN_ERR "ati_ixp4x0 quirk not complete.\n");
		printk(KERN_NOTICE "%s detected: Ignoring BIOS IRQ0 pin2 override\n", d->ident);
		acpi_skip_timer_override = 1;
	}
	return 0;
}

#define ROW2(cb, name, f1, s1, f2, s2) {cb, name, {DMI_MATCH(f1, s1), DMI_MATCH(f2, s2)}, nullptr}

const dmi_system_id acpi_dmi_table[] = {
	ROW2(dmi_disable_acpi, "IBM Thinkpad", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "2629H1G"),
	ROW2(force_acpi_ht, "FSC Primergy T850", DMI_SYS_VENDOR, "FUJITSU SIEMENS", DMI_PRODUCT_NAME, "PRIMERGY T850"),
	ROW2(force_acpi_ht, "HP VISUALIZE NT Workstation", DMI_BOARD_VENDOR, "Hewlett-Packard", DMI_PRODUCT_NAME,
	     "HP VISUALIZE NT Workstation"),
	ROW2(force_acpi_ht, "Compaq Workstation W8000", DMI_SYS_VENDOR, "Compaq", DMI_PRODUCT_NAME,
	     "Workstation W8000"),
	ROW2(force_acpi_ht, "ASUS CUR-DLS", DMI_BOARD_VENDOR, "ASUSTeK Computer INC.", DMI_BOARD_NAME, "CUR-DLS"),
	ROW2(force_acpi_ht, "ABIT i440BX-W83977", DMI_BOARD_VENDOR, "ABIT <http://www.abit.com>", DMI_BOARD_NAME,
	     "i440BX-W83977 (BP6)"),
	ROW2(force_acpi_ht, "IBM Bladecenter", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "IBM eServer BladeCenter HS20"),
	ROW2(force_acpi_ht, "IBM eServer xSeries 360", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "eServer xSeries 360"),
	ROW2(force_acpi_ht, "IBM eserver xSeries 330", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "eserver xSeries 330"),
	ROW2(force_acpi_ht, "IBM eserver xSeries 440", DMI_BOARD_VENDOR, "IBM", DMI_PRODUCT_NAME, "eserver xSeries 440"),
	{disable_acpi_irq,
	 "ASUS A7V",
	 {DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTeK Computer INC"), DMI_MATCH(DMI_BOARD_NAME, "<A7V>"),
	  DMI_MATCH(DMI_BIOS_VERSION, "ASUS A7V ACPI BIOS Revision 1007")},
	 nullptr},
	ROW2(disable_acpi_irq, "IBM Thinkpad 600 Series 2645", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "2645"),
	ROW2(disable_acpi_irq, "IBM Thinkpad 600 Series 2646", DMI_BOARD_VENDOR, "IBM", DMI_BOARD_NAME, "2646"),
	{disable_acpi_pci,
	 "ASUS PR-DLS",
	 {DMI_MATCH(DMI_BOARD_VENDOR, "ASUSTeK Computer INC."), DMI_MATCH(DMI_BOARD_NAME, "PR-DLS"),
	  DMI_MATCH(DMI_BIOS_VERSION, "ASUS PR-DLS ACPI BIOS Revision 1010"), DMI_MATCH(DMI_BIOS_DATE, "03/21/2003")},
	 nullptr},
	ROW2(disable_acpi_pci, "Acer TravelMate 36x Laptop", DMI_SYS_VENDOR, "Acer", DMI_PRODUCT_NAME,
	     "TravelMate 360"),
	{},
};

const dmi_system_id acpi_dmi_table_late[] = {
	ROW2(dmi_ignore_irq0_timer_override, "HP nx6115 laptop", DMI_SYS_VENDOR, "Hewlett-Packard", DMI_PRODUCT_NAME,
	     "HP Compaq nx6115"),
	ROW2(dmi_ignore_irq0_timer_override, "HP NX6125 laptop", DMI_SYS_VENDOR, "Hewlett-Packard", DMI_PRODUCT_NAME,
	     "HP Compaq nx6125"),
	ROW2(dmi_ignore_irq0_timer_override, "HP NX6325 laptop", DMI_SYS_VENDOR, "Hewlett-Packard", DMI_PRODUCT_NAME,
	     "HP Compaq nx6325"),
	ROW2(dmi_ignore_irq0_timer_override, "HP 6715b laptop", DMI_SYS_VENDOR, "Hewlett-Packard", DMI_PRODUCT_NAME,
	     "HP Compaq 6715b"),
	{},
};

}  // namespace

extern "C" {
void acpi_check_dmi_blacklist(void) { dmi_check_system(acpi_dmi_table); }
void acpi_check_late_dmi_blacklist(void) { dmi_check_system(acpi_dmi_table_late); }
}
