// Ultrix labels: eight entries in the last 72 bytes of sector 31.
#include "check.h"

#include <quorv/printk.h>

namespace {
constexpr u32 PT_MAGIC = 0x032957;
constexpr u32 PT_VALID = 1;
constexpr int ULTRIX_LABEL_SECTOR = 16384 / 512 - 1;
constexpr int ULTRIX_LABEL_OFFSET = 512 - 72;
}  // namespace

extern "C" int ultrix_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, ULTRIX_LABEL_SECTOR, &sect);
	if (!data)
		return -1;
	const unsigned char *label = data + ULTRIX_LABEL_OFFSET;
	if (part_le32(label) != PT_MAGIC || part_le32(label + 4) != PT_VALID) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 8; i++) {
		const unsigned char *p = label + 8 + 8 * i;
		u32 nblocks = part_le32(p);
		if (nblocks)
			put_partition(state, i + 1, part_le32(p + 4), nblocks);
	}
	put_dev_sector(sect);
	printk("\n");
	return 1;
}
