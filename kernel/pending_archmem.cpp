// Stand-ins for hibernation's memory registries and the firmware memory-map record until
// they exist: nothing is kept, so nothing is left out of an image or published.
#include <quorv/firmware-map.h>
#include <quorv/suspend.h>

extern "C" {
void register_nosave_region(unsigned long, unsigned long) {}
int hibernate_nvs_register(unsigned long, unsigned long) { return 0; }
int firmware_map_add_early(u64, u64, const char *) { return 0; }
}
