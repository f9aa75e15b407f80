// The operating-system identity the firmware sees: answers to _OSI beyond the kit's own names
// (one extra name from the command line, and "Quorv", which is not claimed unless the command
// line or a DMI quirk says so), removal of kit names, and the replacement _OS_ string.
#include <quorv/acpi/kit_namespace.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/string.h>

extern "C" {

struct osi_quorv_policy {
	unsigned int enable : 1;
	unsigned int dmi : 1;
	unsigned int cmdline : 1;
	unsigned int known : 1;
};
osi_quorv_policy osi_quorv;

#define OSI_STRING_LENGTH_MAX 64
char osi_additional_string[OSI_STRING_LENGTH_MAX];
char acpi_os_name[100];

acpi_status acpi_os_predefined_override(const char *init_val, char **new_val)
{
	if (!init_val || !new_val)
		return AE_BAD_PARAMETER;
	*new_val = nullptr;
	if (!memcmp(init_val, "_OS_", 4) && acpi_os_name[0]) {
		printk(KERN_INFO "ACPI: Overriding _OS definition to '%s'\n", acpi_os_name);
		*new_val = acpi_os_name;
	}
	return AE_OK;
}

acpi_status acpi_os_validate_interface(char *interface)
{
	if (!strncmp(osi_additional_string, interface, OSI_STRING_LENGTH_MAX))
		return AE_OK;
	if (!strcmp("Quorv", interface)) {
		printk(KERN_NOTICE "ACPI: BIOS _OSI(Quorv) query %s%s\n", osi_quorv.enable ? "honored" : "ignored",
			osi_quorv.cmdline ? " via cmdline" : osi_quorv.dmi ? " via DMI" : "");
		return osi_quorv.enable ? AE_OK : AE_SUPPORT;
	}
	return AE_SUPPORT;
}

acpi_status acpi_osi_invalidate(const char *interface)
{
	for (auto &name : acpi_gbl_osi_names)
		if (name[0] && !strcmp(name, interface)) {
			name[0] = 0;
			return AE_OK;
		}
	return AE_NOT_FOUND;
}

static void set_osi_quorv(unsigned int enable)
{
	if (osi_quorv.enable != enable) {
		osi_quorv.enable = enable;
		printk(KERN_NOTICE "ACPI: %sed _OSI(Quorv)\n", enable ? "Add" : "Delet");
	}
}

void acpi_dmi_osi_quorv(int enable, const char *dmi_id)
{
	printk(KERN_NOTICE "ACPI: DMI detected: %s\n", dmi_id);
	osi_quorv.dmi = 1;
	if (enable == -1)
		return;
	osi_quorv.known = 1;
	set_osi_quorv(enable ? 1 : 0);
}

static int acpi_osi_setup(char *str)
{
	if (!str || !*str) {
		printk(KERN_INFO "ACPI: _OSI method disabled\n");
		acpi_gbl_create_osi_method = 0;
	} else if (!strcmp("!Quorv", str)) {
		osi_quorv.cmdline = 1;
		set_osi_quorv(0);
	} else if (!strcmp("Quorv", str)) {
		osi_quorv.cmdline = 1;
		set_osi_quorv(1);
	} else if (*str == '!') {
		if (acpi_osi_invalidate(++str) == AE_OK)
			printk(KERN_INFO "ACPI: Deleted _OSI(%s)\n", str);
	} else if (!osi_additional_string[0]) {
		// The first extra name wins.
		strlcpy(osi_additional_string, str, OSI_STRING_LENGTH_MAX);
		printk(KERN_INFO "ACPI: Added _OSI(%s)\n", str);
	}
	return 1;
}
__setup("acpi_osi=", acpi_osi_setup);

// Letters, digits, blanks and colons are kept; quotes are dropped (but counted); anything
// else ends the name.
static int acpi_os_name_setup(char *str)
{
	if (!str || !*str)
		return 0;
	char *p = acpi_os_name;
	int count = sizeof(acpi_os_name) - 1;
	for (; count > 0 && *str; count--, str++) {
		char c = *str;
		bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
			    c == ':';
		if (keep)
			*p++ = c;
		else if (c != '\'' && c != '"')
			break;
	}
	*p = 0;
	return 1;
}
__setup("acpi_os_name=", acpi_os_name_setup);

}  // extern "C"
