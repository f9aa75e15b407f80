// Sun disk labels: eight cylinder-based entries in a big-endian sector 0 whose 16-bit words
// XOR to zero, with an optional VTOC giving each entry an id.
#include "check.h"

#include <quorv/printk.h>

namespace {
constexpr u16 SUN_LABEL_MAGIC = 0xDABE;
constexpr u32 SUN_VTOC_SANITY = 0x600DDEEE;
constexpr int SUN_NPARTS = 8;
constexpr u16 SUN_WHOLE_DISK = 5;
constexpr u16 SUN_RAID_ID = 0xfd;
}  // namespace

extern "C" int sun_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *label = read_dev_sector(bdev, 0, &sect);
	if (!label)
		return -1;
	if (part_be16(label + 508) != SUN_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u16 csum = 0;
	for (int i = 0; i < 256; i++)
		csum ^= part_be16(label + 2 * i);
	if (csum) {
		char b[BDEVNAME_SIZE];
		printk("Dev %s Sun disklabel: Csum bad, label corrupted\n", part_dev_name(bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	u32 version = part_be32(label + 128);
	u16 vtoc_nparts = part_be16(label + 140);
	u32 sanity = part_be32(label + 188);
	bool use_vtoc = sanity == SUN_VTOC_SANITY && version == 1 && vtoc_nparts <= SUN_NPARTS;
	int nparts = use_vtoc ? vtoc_nparts : SUN_NPARTS;
	// A label written before VTOCs existed still has its ids.
	bool use_ids = use_vtoc || (!sanity && !version && !vtoc_nparts);
	u64 spc = (u64)part_be16(label + 436) * part_be16(label + 438);
	for (int i = 0; i < nparts; i++) {
		const unsigned char *p = label + 444 + 8 * i;
		u64 st_sector = (u64)part_be32(p) * spc;
		u32 num_sectors = part_be32(p + 4);
		int slot = i + 1;
		if (!num_sectors)
			continue;
		put_partition(state, slot, st_sector, num_sectors);
		if (slot >= state->limit)
			continue;
		state->parts[slot].flags = 0;
		if (use_ids) {
			u16 id = part_be16(label + 142 + 4 * i);
			if (id == SUN_RAID_ID)
				state->parts[slot].flags |= ADDPART_FLAG_RAID;
			else if (id == SUN_WHOLE_DISK)
				state->parts[slot].flags |= ADDPART_FLAG_WHOLEDISK;
		}
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
