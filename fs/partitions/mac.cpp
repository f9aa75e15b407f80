// Macintosh partition maps: a driver descriptor in sector 0 gives the block size, and map
// entries follow one per block from block 1.
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {
constexpr u16 MAC_DRIVER_MAGIC = 0x4552;
constexpr u16 MAC_PARTITION_MAGIC = 0x504d;
constexpr char MAC_RAID_TYPE[] = "Quorv_RAID";

struct [[gnu::packed]] mac_driver_desc {
	__be16 signature;
	__be16 block_size;
};

struct [[gnu::packed]] mac_map_entry {
	__be16 signature;
	__be16 res1;
	__be32 map_count;
	__be32 start_block;
	__be32 block_count;
	char name[32];
	char type[32];
};
static_assert(offsetof(mac_map_entry, start_block) == 8 && offsetof(mac_map_entry, type) == 48);
}  // namespace

extern "C" int mac_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const mac_driver_desc *md = (const mac_driver_desc *)read_dev_sector(bdev, 0, &sect);
	if (!md)
		return -1;
	if (be16_to_cpu(md->signature) != MAC_DRIVER_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 secsize = be16_to_cpu(md->block_size);
	put_dev_sector(sect);
	// Entries lie one per block: a block size that is not whole sectors would put them
	// across sector boundaries.
	if (!secsize || secsize % 512)
		return 0;
	u64 per_block = secsize / 512;
	const mac_map_entry *part = (const mac_map_entry *)read_dev_sector(bdev, per_block, &sect);
	if (!part)
		return -1;
	if (be16_to_cpu(part->signature) != MAC_PARTITION_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u32 blocks_in_map = be32_to_cpu(part->map_count);
	put_dev_sector(sect);
	printk(" [mac]");
	// Slots past the limit would be dropped: the map is walked no further.
	for (u64 blk = 1; blk <= blocks_in_map && blk < (u64)state->limit; blk++) {
		part = (const mac_map_entry *)read_dev_sector(bdev, blk * per_block, &sect);
		if (!part)
			return -1;
		if (be16_to_cpu(part->signature) != MAC_PARTITION_MAGIC) {
			put_dev_sector(sect);
			break;
		}
		put_partition(state, (int)blk, (u64)be32_to_cpu(part->start_block) * per_block,
			      (u64)be32_to_cpu(part->block_count) * per_block);
		if (!strnicmp(part->type, MAC_RAID_TYPE, sizeof(MAC_RAID_TYPE) - 1))
			state->parts[blk].flags = ADDPART_FLAG_RAID;
		put_dev_sector(sect);
	}
	printk("\n");
	return 1;
}
