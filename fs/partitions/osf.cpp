// OSF disk labels: a little-endian label at byte 64 of sector 0 holding eight entries.
#include "check.h"

#include <quorv/printk.h>

namespace {
// Accepts the label only if both copies of its magic match, then registers entry i as partition i
// + 1. Entries of zero size are skipped but keep their number, so later partitions do not shift.
// The result is -1 for an unreadable sector, 0 for no label and 1 for a label found, and the
// sector is released on every path that obtained it.
constexpr u32 DISKLABELMAGIC = 0x82564557;
constexpr int OSF_LABEL_OFFSET = 64;
constexpr int OSF_MAXPARTITIONS = 8;

struct [[gnu::packed]] osf_partition_entry {
	__le32 p_size;
	__le32 p_offset;
	__le32 p_fsize;
	unsigned char p_fstype;
	unsigned char p_frag;
	__le16 p_cpg;
};

struct [[gnu::packed]] osf_disklabel {
	__le32 d_magic;
	unsigned char d_unused[128];
	__le32 d_magic2;
	unsigned char d_unused2[2];
	__le16 d_npartitions;
	unsigned char d_unused3[8];
	osf_partition_entry d_partitions[OSF_MAXPARTITIONS];
};
// The label takes 148 + 8 * 16 = 276 bytes and ends at byte 340, inside the single sector read.
static_assert(offsetof(osf_disklabel, d_magic2) == 132 && offsetof(osf_disklabel, d_npartitions) == 138 &&
	      offsetof(osf_disklabel, d_partitions) == 148 && OSF_LABEL_OFFSET + sizeof(osf_disklabel) <= 512);
}  // namespace

extern "C" int osf_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data)
		return -1;
	const osf_disklabel *label = (const osf_disklabel *)(data + OSF_LABEL_OFFSET);
	if (le32_to_cpu(label->d_magic) != DISKLABELMAGIC || le32_to_cpu(label->d_magic2) != DISKLABELMAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	// The label holds eight entries; a larger count is read as those eight.
	int npart = le16_to_cpu(label->d_npartitions);
	if (npart > OSF_MAXPARTITIONS)
		npart = OSF_MAXPARTITIONS;
	// Partition numbers start at 1, so i + 1 is what must stay below the limit.
	for (int i = 0; i < npart && i + 1 < state->limit; i++) {
		const osf_partition_entry &p = label->d_partitions[i];
		u32 size = le32_to_cpu(p.p_size), offset = le32_to_cpu(p.p_offset);
		if (size)
			put_partition(state, i + 1, offset, size);
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
