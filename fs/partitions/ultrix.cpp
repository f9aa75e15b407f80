// Ultrix labels: eight entries in the last 72 bytes of sector 31.
#include "check.h"

#include <quorv/printk.h>

namespace {
// Finds the label at a fixed place, requires both its magic and its valid mark, and registers each
// entry with a nonzero size as partition i + 1. Fields are compared and used in the CPU's own byte
// order, with no conversion.
constexpr u32 PT_MAGIC = 0x032957;
constexpr u32 PT_VALID = 1;
// 16384 / 512 - 1 = 31: the last sector of the first 16 KiB.
constexpr int ULTRIX_LABEL_SECTOR = 16384 / 512 - 1;
constexpr int ULTRIX_NPARTS = 8;

struct [[gnu::packed]] ultrix_partition_info {
	s32 pi_nblocks;
	u32 pi_blkoff;
};

struct [[gnu::packed]] ultrix_disklabel {
	s32 pt_magic;
	s32 pt_valid;
	ultrix_partition_info pt_part[ULTRIX_NPARTS];
};
static_assert(sizeof(ultrix_disklabel) == 72);
// 512 - 72 = 440, so the label ends exactly at the sector's end.
constexpr int ULTRIX_LABEL_OFFSET = 512 - sizeof(ultrix_disklabel);
}  // namespace

extern "C" int ultrix_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, ULTRIX_LABEL_SECTOR, &sect);
	if (!data)
		return -1;
	const ultrix_disklabel *label = (const ultrix_disklabel *)(data + ULTRIX_LABEL_OFFSET);
	if (label->pt_magic != (s32)PT_MAGIC || label->pt_valid != (s32)PT_VALID) {
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < ULTRIX_NPARTS; i++) {
		const ultrix_partition_info &p = label->pt_part[i];
		if (p.pi_nblocks)
			put_partition(state, i + 1, p.pi_blkoff, (u32)p.pi_nblocks);
	}
	put_dev_sector(sect);
	printk("\n");
	return 1;
}
