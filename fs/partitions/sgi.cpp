// SGI disk labels: sixteen volume entries in a big-endian, checksummed sector 0.
#include "check.h"

#include <quorv/printk.h>

namespace {
constexpr u32 SGI_LABEL_MAGIC = 0x0BE5A941;
constexpr u32 SGI_RAID_TYPE = 0xfd;
}  // namespace

extern "C" int sgi_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *label = read_dev_sector(bdev, 0, &sect);
	if (!label)
		return -1;
	if (part_be32(label) != SGI_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 csum = 0;
	for (int i = 0; i < 128; i++)
		csum += part_be32(label + 4 * i);
	if (csum) {
		char b[BDEVNAME_SIZE];
		printk(KERN_WARNING "Dev %s SGI disklabel: csum bad, label corrupted\n", part_dev_name(bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 16; i++) {
		const unsigned char *p = label + 312 + 12 * i;
		u32 blocks = part_be32(p), first = part_be32(p + 4);
		if (!blocks)
			continue;
		put_partition(state, i + 1, first, blocks);
		if (part_be32(p + 8) == SGI_RAID_TYPE && i + 1 < state->limit)
			state->parts[i + 1].flags = ADDPART_FLAG_RAID;
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
