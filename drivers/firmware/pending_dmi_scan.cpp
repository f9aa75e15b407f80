// The machine's DMI strings (placeholder until the firmware tables are read: no strings, so
// no table row matches).
#include <quorv/dmi.h>

extern "C" {
int dmi_check_system(const dmi_system_id *) { return 0; }
const char *dmi_get_system_info(int) { return nullptr; }
}
