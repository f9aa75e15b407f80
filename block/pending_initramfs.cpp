// The disk registry's look-ups (placeholder until disks can be registered: there are none).
#include <quorv/genhd.h>

extern "C" {
u32 blk_lookup_devt(const char *, int) { return 0; }
void printk_all_partitions(void) {}
}
