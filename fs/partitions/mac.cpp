// Macintosh partition maps: a driver descriptor in sector 0 gives the block size, and map
// entries follow one per block from block 1.
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {
constexpr u16 MAC_DRIVER_MAGIC = 0x4552;
constexpr u16 MAC_PARTITION_MAGIC = 0x504d;
constexpr char MAC_RAID_TYPE[] = "Quorv_RAID";
}  // namespace

extern "C" int mac_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *md = read_dev_sector(bdev, 0, &sect);
	if (!md)
		return -1;
	if (part_be16(md) != MAC_DRIVER_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 secsize = part_be16(md + 2);
	put_dev_sector(sect);
	// Entries lie one per block: a block size that is not whole sectors would put them
	// across sector boundaries.
	if (!secsize || secsize % 512)
		return 0;
	u64 per_block = secsize / 512;
	const unsigned char *part = read_dev_sector(bdev, per_block, &sect);
	if (!part)
		return -1;
	if (part_be16(part) != MAC_PARTITION_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 blocks_in_map = part_be32(part + 4);
	put_dev_sector(sect);
	printk(" [mac]");
	// Slots past the limit would be dropped: the map is walked no further.
	for (u64 blk = 1; blk <= blocks_in_map && blk < (u64)state->limit; blk++) {
		part = read_dev_sector(bdev, blk * per_block, &sect);
		if (!part)
			return -1;
		if (part_be16(part) != MAC_PARTITION_MAGIC) {
			put_dev_sector(sect);
			break;
		}
		put_partition(state, (int)blk, (u64)part_be32(part + 8) * per_block,
			      (u64)part_be32(part + 12) * per_block);
		if (!strnicmp((const char *)part + 48, MAC_RAID_TYPE, sizeof(MAC_RAID_TYPE) - 1))
			state->parts[blk].flags = ADDPART_FLAG_RAID;
		put_dev_sector(sect);
	}
	printk("\n");
	return 1;
}
