// Sun disk labels: eight cylinder-based entries in a big-endian sector 0 whose 16-bit words
// XOR to zero, with an optional VTOC giving each entry an id.
#include "check.h"

#include <quorv/printk.h>

namespace {
// Validates the magic and checksum, decides how far the VTOC can be believed, then turns cylinder
// starts into sectors. Entry i becomes partition i + 1, and empty entries leave gaps. The VTOC
// affects only the entry count and the flags; starts and sizes come from the partition array.
constexpr u16 SUN_LABEL_MAGIC = 0xDABE;
constexpr u32 SUN_VTOC_SANITY = 0x600DDEEE;
constexpr int SUN_NPARTS = 8;
constexpr u16 SUN_WHOLE_DISK = 5;
constexpr u16 SUN_RAID_ID = 0xfd;

struct [[gnu::packed]] sun_info {
	__be16 id;
	__be16 flags;
};

struct [[gnu::packed]] sun_partition_entry {
	__be32 start_cylinder;
	__be32 num_sectors;
};

struct [[gnu::packed]] sun_disklabel {
	unsigned char info[128];  // the label's text
	__be32 version;  // the VTOC from here
	char volume[8];
	__be16 nparts;
	sun_info infos[SUN_NPARTS];
	unsigned char vtoc_unused[14];
	__be32 sanity;
	unsigned char unused[244];
	__be16 ntrks;
	__be16 nsect;
	unsigned char unused2[4];
	sun_partition_entry partitions[SUN_NPARTS];
	__be16 magic;
	__be16 csum;
};
static_assert(sizeof(sun_disklabel) == 512 && offsetof(sun_disklabel, nparts) == 140 &&
	      offsetof(sun_disklabel, infos) == 142 && offsetof(sun_disklabel, sanity) == 188 &&
	      offsetof(sun_disklabel, ntrks) == 436 && offsetof(sun_disklabel, partitions) == 444 &&
	      offsetof(sun_disklabel, magic) == 508);
}  // namespace

extern "C" int sun_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const sun_disklabel *label = (const sun_disklabel *)read_dev_sector(bdev, 0, &sect);
	if (!label)
		return -1;
	if (be16_to_cpu(label->magic) != SUN_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	u16 csum = 0;
	// The 256 words include the stored checksum, so an intact label gives 0.
	for (int i = 0; i < 256; i++)
		csum ^= part_be16((const unsigned char *)label + 2 * i);
	if (csum) {
		char b[BDEVNAME_SIZE];
		printk("Dev %s Sun disklabel: Csum bad, label corrupted\n", part_dev_name(bdev, b));
		put_dev_sector(sect);
		return 0;
	}
	u32 version = be32_to_cpu(label->version);
	u16 vtoc_nparts = be16_to_cpu(label->nparts);
	u32 sanity = be32_to_cpu(label->sanity);
	// All three conditions must hold before the VTOC's count is used, which also keeps the count
	// within the eight entries. Otherwise all eight are scanned.
	bool use_vtoc = sanity == SUN_VTOC_SANITY && version == 1 && vtoc_nparts <= SUN_NPARTS;
	int nparts = use_vtoc ? vtoc_nparts : SUN_NPARTS;
	// A label written before VTOCs existed still has its ids.
	bool use_ids = use_vtoc || (!sanity && !version && !vtoc_nparts);
	// Sectors per cylinder: 16 tracks of 63 sectors give 1008, so start cylinder 10 is sector
	// 10080. The 64-bit type keeps large products from wrapping.
	u64 spc = (u64)be16_to_cpu(label->ntrks) * be16_to_cpu(label->nsect);
	for (int i = 0; i < nparts; i++) {
		const sun_partition_entry &p = label->partitions[i];
		u64 st_sector = (u64)be32_to_cpu(p.start_cylinder) * spc;
		u32 num_sectors = be32_to_cpu(p.num_sectors);
		int slot = i + 1;
		if (!num_sectors)
			continue;
		put_partition(state, slot, st_sector, num_sectors);
		// Slots at or past the limit have no element in parts that may be written.
		if (slot >= state->limit)
			continue;
		// Cleared first because the ids below only add bits.
		state->parts[slot].flags = 0;
		if (use_ids) {
			u16 id = be16_to_cpu(label->infos[i].id);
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
