// Firmware known to break ACPI, by its tables' OEM ids and revision, and the machines whose
// firmware needs a different _OSI answer or a local copy of the DSDT.
#include <quorv/acpi.h>
#include <quorv/acpi/kit_tables.h>
#include <quorv/acpi/tables.h>
#include <quorv/dmi.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {
// The _OSI policy, beside the interpreter; absent from a kernel without it.
[[gnu::weak]] void acpi_osi_setup(char *str);
[[gnu::weak]] void acpi_dmi_osi_quorv(int enable, const dmi_system_id *d);
}

namespace {

enum acpi_blacklist_predicates { all_versions, less_than_or_equal, equal, greater_than_or_equal };

struct acpi_blacklist_item {
	char oem_id[7];
	char oem_table_id[9];
	u32 oem_revision;
	char table[5];
	u32 oem_revision_predicate;
	const char *reason;
	u32 is_critical_error;
};

constexpr acpi_blacklist_item acpi_blacklist[] = {
	{"PTLTD ", "  DSDT  ", 0x06040000, ACPI_SIG_DSDT, less_than_or_equal, "Multiple problems", 1},
	{"SONY  ", "U0      ", 0x20010313, ACPI_SIG_DSDT, less_than_or_equal, "ACPI driver problem", 1},
	{"INT440", "SYSFexxx", 0x00001001, ACPI_SIG_DSDT, less_than_or_equal,
	 "Does not use _REG to protect EC OpRegions", 1},
	{"IBM   ", "TP600E  ", 0x00000105, ACPI_SIG_DSDT, less_than_or_equal, "Incorrect _ADR", 1},
	{"", "", 0, "", 0, nullptr, 0},
};

bool predicate_holds(const acpi_blacklist_item &e, u32 revision)
{
	switch (e.oem_revision_predicate) {
	case all_versions:
		return true;
	case less_than_or_equal:
		return revision <= e.oem_revision;
	case equal:
		return revision == e.oem_revision;
	case greater_than_or_equal:
		return revision >= e.oem_revision;
	}
	return false;
}

int dmi_disable_osi(const dmi_system_id *d, const char *option)
{
	printk(KERN_NOTICE "ACPI: DMI detected: %s\n", d->ident);
	if (acpi_osi_setup) {
		char buf[16];
		strlcpy(buf, option, sizeof(buf));
		acpi_osi_setup(buf);
	}
	return 0;
}

int dmi_disable_osi_vista(const dmi_system_id *d) { return dmi_disable_osi(d, "!Windows 2006"); }
int dmi_disable_osi_win7(const dmi_system_id *d) { return dmi_disable_osi(d, "!Windows 2009"); }

int dmi_enable_osi_quorv(const dmi_system_id *d)
{
	if (acpi_dmi_osi_quorv)
		acpi_dmi_osi_quorv(1, d);
	return 0;
}

#define OSI_ROW(cb, name, f1, s1, f2, s2) \
	{cb, name, {DMI_MATCH(f1, s1), DMI_MATCH(f2, s2)}, nullptr}

const dmi_system_id acpi_osi_dmi_table[] = {
	OSI_ROW(dmi_disable_osi_vista, "Fujitsu Siemens", DMI_SYS_VENDOR, "FUJITSU SIEMENS", DMI_PRODUCT_NAME,
		"ESPRIMO Mobile V5505"),
	OSI_ROW(dmi_disable_osi_vista, "Sony VGN-NS10J_S", DMI_SYS_VENDOR, "Sony Corporation", DMI_PRODUCT_NAME,
		"VGN-NS10J_S"),
	OSI_ROW(dmi_disable_osi_vista, "Sony VGN-SR290J", DMI_SYS_VENDOR, "Sony Corporation", DMI_PRODUCT_NAME,
		"Sony VGN-SR290J"),
	OSI_ROW(dmi_disable_osi_vista, "Toshiba Satellite L355", DMI_SYS_VENDOR, "TOSHIBA", DMI_PRODUCT_VERSION,
		"Satellite L355"),
	OSI_ROW(dmi_disable_osi_win7, "ASUS K50IJ", DMI_SYS_VENDOR, "ASUSTeK Computer Inc.", DMI_PRODUCT_NAME,
		"K50IJ"),
	OSI_ROW(dmi_disable_osi_vista, "Toshiba P305D", DMI_SYS_VENDOR, "TOSHIBA", DMI_PRODUCT_NAME,
		"Satellite P305D"),
	OSI_ROW(dmi_enable_osi_quorv, "Lenovo ThinkPad R61", DMI_SYS_VENDOR, "LENOVO", DMI_PRODUCT_VERSION,
		"ThinkPad R61"),
	OSI_ROW(dmi_enable_osi_quorv, "Lenovo ThinkPad T61", DMI_SYS_VENDOR, "LENOVO", DMI_PRODUCT_VERSION,
		"ThinkPad T61"),
	OSI_ROW(dmi_enable_osi_quorv, "Lenovo ThinkPad X61", DMI_SYS_VENDOR, "LENOVO", DMI_PRODUCT_VERSION,
		"ThinkPad X61"),
	OSI_ROW(dmi_enable_osi_quorv, "Lenovo ThinkPad T400", DMI_SYS_VENDOR, "LENOVO", DMI_PRODUCT_VERSION,
		"ThinkPad T400"),
	OSI_ROW(dmi_enable_osi_quorv, "Lenovo ThinkPad T500", DMI_SYS_VENDOR, "LENOVO", DMI_PRODUCT_VERSION,
		"ThinkPad T500"),
	{},
};

int set_copy_dsdt(const dmi_system_id *d)
{
	printk(KERN_NOTICE "%s detected - force copy of DSDT to local memory\n", d->ident);
	acpi_gbl_copy_dsdt_locally = 1;
	return 0;
}

const dmi_system_id dsdt_dmi_table[] = {
	OSI_ROW(set_copy_dsdt, "TOSHIBA Satellite A505", DMI_SYS_VENDOR, "TOSHIBA", DMI_PRODUCT_NAME,
		"Satellite A505"),
	OSI_ROW(set_copy_dsdt, "TOSHIBA Satellite L505D", DMI_SYS_VENDOR, "TOSHIBA", DMI_PRODUCT_NAME,
		"Satellite L505D"),
	{},
};

int set_power_nocheck(const dmi_system_id *d)
{
	printk(KERN_NOTICE "ACPI: %s detected - disable power check in power transistion\n", d->ident);
	acpi_power_nocheck = 1;
	return 0;
}

const dmi_system_id power_nocheck_dmi_table[] = {
	{set_power_nocheck,
	 "HP Pavilion 05",
	 {DMI_MATCH(DMI_BIOS_VENDOR, "Phoenix Technologies LTD"), DMI_MATCH(DMI_SYS_VENDOR, "HP Pavilion 05"),
	  DMI_MATCH(DMI_PRODUCT_VERSION, "2001211RE101GLEND")},
	 nullptr},
	{},
};

}  // namespace

extern "C" {

int acpi_power_nocheck;

int acpi_blacklisted(void)
{
	int blacklisted = 0;
	for (const acpi_blacklist_item *e = acpi_blacklist; e->oem_id[0]; e++) {
		acpi_table_header h;
		if (acpi_get_table_header(e->table, 0, &h) != AE_OK)
			continue;
		if (strncmp(e->oem_id, h.oem_id, 6) || strncmp(e->oem_table_id, h.oem_table_id, 8))
			continue;
		if (!predicate_holds(*e, h.oem_revision))
			continue;
		printk(KERN_ERR "ACPI: Vendor \"%6.6s\" System \"%8.8s\" Revision 0x%x has a known ACPI BIOS "
				"problem.\n",
		       e->oem_id, e->oem_table_id, e->oem_revision);
		printk(KERN_ERR "ACPI: Reason: %s. This is a %s error\n", e->reason,
		       e->is_critical_error ? "non-recoverable" : "recoverable");
		blacklisted = (int)e->is_critical_error;
		break;
	}
	dmi_check_system(acpi_osi_dmi_table);
	return blacklisted;
}

void acpi_dmi_dsdt_quirks(void) { dmi_check_system(dsdt_dmi_table); }
void acpi_dmi_power_nocheck_quirks(void) { dmi_check_system(power_nocheck_dmi_table); }

}  // extern "C"
