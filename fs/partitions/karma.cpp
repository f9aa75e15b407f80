// Karma labels: two little-endian entries in sector 0.
#include "check.h"

#include <quorv/printk.h>

namespace {
constexpr u16 KARMA_LABEL_MAGIC = 0xAB56;
constexpr unsigned char KARMA_FSTYPE = 0x4d;
}  // namespace

extern "C" int karma_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data)
		return -1;
	if (part_le16(data + 510) != KARMA_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < 2 && i + 1 < state->limit; i++) {
		const unsigned char *p = data + 270 + 16 * i;
		u32 offset = part_le32(p + 8), size = part_le32(p + 12);
		if (p[4] == KARMA_FSTYPE && size)
			put_partition(state, i + 1, offset, size);
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
