// OSF disk labels: a little-endian label at byte 64 of sector 0 holding eight entries.
#include "check.h"

#include <quorv/printk.h>

namespace {
constexpr u32 DISKLABELMAGIC = 0x82564557;
constexpr int OSF_LABEL_OFFSET = 64;
constexpr int OSF_MAXPARTITIONS = 8;
}  // namespace

extern "C" int osf_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data)
		return -1;
	const unsigned char *label = data + OSF_LABEL_OFFSET;
	if (part_le32(label) != DISKLABELMAGIC || part_le32(label + 132) != DISKLABELMAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	// The label holds eight entries; a larger count is read as those eight.
	int npart = part_le16(label + 138);
	if (npart > OSF_MAXPARTITIONS)
		npart = OSF_MAXPARTITIONS;
	for (int i = 0; i < npart && i + 1 < state->limit; i++) {
		const unsigned char *p = label + 148 + 16 * i;
		u32 size = part_le32(p), offset = part_le32(p + 4);
		if (size)
			put_partition(state, i + 1, offset, size);
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
