// The machine's DMI strings (placeholder until the firmware tables are read: no strings, so
// no table row matches and no vendor string is found).
#include <quorv/dmi.h>

extern "C" {
int dmi_check_system(const dmi_system_id *) { return 0; }
const char *dmi_get_system_info(int) { return nullptr; }
int dmi_name_in_vendors(const char *) { return 0; }
}
