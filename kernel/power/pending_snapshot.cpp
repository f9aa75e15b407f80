// Hibernation's memory registries (placeholder until hibernation exists: nothing is kept, so
// nothing is left out of an image).
#include <quorv/suspend.h>

extern "C" {
void register_nosave_region(unsigned long, unsigned long) {}
int hibernate_nvs_register(unsigned long, unsigned long) { return 0; }
}
