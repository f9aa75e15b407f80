// Host stand-in of the DMI scan: the host has no firmware table, so nothing is scanned, no
// quirk row matches and every identity string is absent unless a test fills it in.
#include <quorv/dmi.h>

extern "C" {
int dmi_available;
int dmi_initialized;
const char *dmi_ident[DMI_STRING_MAX];
LIST_HEAD(dmi_devices);

int dmi_present(const u8 *) { return 1; }
void dmi_scan_machine(void) { dmi_initialized = 1; }
int dmi_check_system(const dmi_system_id *) { return 0; }
const dmi_system_id *dmi_first_match(const dmi_system_id *) { return nullptr; }
const char *dmi_get_system_info(int field)
{
	return field > DMI_NONE && field < DMI_STRING_MAX ? dmi_ident[field] : nullptr;
}
int dmi_name_in_vendors(const char *) { return 0; }
int dmi_name_in_serial(const char *) { return 0; }
bool dmi_match(enum dmi_field, const char *) { return false; }
const dmi_device *dmi_find_device(int, const char *, const dmi_device *) { return nullptr; }
bool dmi_get_date(int, int *, int *, int *) { return false; }
int dmi_walk(void (*)(const dmi_header *, void *), void *) { return -1; }
}
