// SGI disk labels: sixteen volume entries in a big-endian, checksummed sector 0.
#include "check.h"

#include <quorv/printk.h>

namespace {
// Checks the magic, then the checksum, and only then registers the volume entries, with entry i
// becoming partition i + 1. Empty entries leave gaps in the numbering. A bad checksum is logged
// and returns 0, as for a disk without this label.
constexpr u32 SGI_LABEL_MAGIC = 0x0BE5A941;
constexpr u32 SGI_RAID_TYPE = 0xfd;
constexpr int SGI_NPARTS = 16;

struct [[gnu::packed]] sgi_disk_entry {
	__be32 num_blocks;
	__be32 first_block;
	__be32 type;
};

struct [[gnu::packed]] sgi_disklabel {
	__be32 magic_mushroom;
	unsigned char unused[308];
	sgi_disk_entry partitions[SGI_NPARTS];
	unsigned char unused2[8];
};
static_assert(sizeof(sgi_disklabel) == 512 && offsetof(sgi_disklabel, partitions) == 312);
}  // namespace

extern "C" int sgi_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const sgi_disklabel *label = (const sgi_disklabel *)read_dev_sector(bdev, 0, &sect);
	if (!label)
		return -1;
	if (be32_to_cpu(label->magic_mushroom) != SGI_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 csum = 0;
	// Adds all 128 words of the sector, wrapping at 32 bits. The total of a sound label is 0
	// because its stored checksum cancels the other words.
	for (int i = 0; i < 128; i++)
		csum += part_be32((const unsigned char *)label + 4 * i);
	if (csum) {
		char b[BDEVNAME_SIZE];
		printk(KERN_WARNING "Dev %s SGI disklabel: csum bad, label corrupted\n", part_dev_name(bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	for (int i = 0; i < SGI_NPARTS; i++) {
		const sgi_disk_entry &p = label->partitions[i];
		u32 blocks = be32_to_cpu(p.num_blocks), first = be32_to_cpu(p.first_block);
		if (!blocks)
			continue;
		put_partition(state, i + 1, first, blocks);
		// The flag is written straight into parts, so the slot needs its own limit check.
		if (be32_to_cpu(p.type) == SGI_RAID_TYPE && i + 1 < state->limit)
			state->parts[i + 1].flags = ADDPART_FLAG_RAID;
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
