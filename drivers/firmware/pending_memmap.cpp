// The firmware memory map published for user space under /sys/firmware/memmap (placeholder
// until the firmware map is built: the entries are not recorded).
#include <quorv/firmware-map.h>

extern "C" int firmware_map_add_early(u64, u64, const char *) { return 0; }
