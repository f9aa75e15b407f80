// Karma labels: two little-endian entries in sector 0.
#include "check.h"

#include <quorv/printk.h>

namespace {
// Compared after le16_to_cpu, so the value is in host order whatever the CPU's endianness.
constexpr u16 KARMA_LABEL_MAGIC = 0xAB56;
constexpr unsigned char KARMA_FSTYPE = 0x4d;

struct [[gnu::packed]] karma_partition_entry {
	__le32 p_res;
	unsigned char p_fstype;
	unsigned char p_res2[3];
	__le32 p_offset;
	__le32 p_size;
};

// Packed so that offsets match the sector: 270 + 2 * 16 + 208 + 2 = 512, which puts d_magic in the
// last two bytes.
struct [[gnu::packed]] karma_disklabel {
	unsigned char d_reserved[270];
	karma_partition_entry d_partitions[2];
	unsigned char d_blank[208];
	__le16 d_magic;
};
static_assert(sizeof(karma_disklabel) == 512 && offsetof(karma_disklabel, d_partitions) == 270);
}  // namespace

extern "C" int karma_partition(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const karma_disklabel *label = (const karma_disklabel *)read_dev_sector(bdev, 0, &sect);
	if (!label)
		return -1;
	if (le16_to_cpu(label->d_magic) != KARMA_LABEL_MAGIC) {
		put_dev_sector(sect);
		return 0;
	}
	// Numbers follow the slot: if the first entry is unused, the second is still partition 2. A
	// limit of 2 admits only the first.
	for (int i = 0; i < 2 && i + 1 < state->limit; i++) {
		const karma_partition_entry &p = label->d_partitions[i];
		u32 offset = le32_to_cpu(p.p_offset), size = le32_to_cpu(p.p_size);
		if (p.p_fstype == KARMA_FSTYPE && size)
			put_partition(state, i + 1, offset, size);
	}
	printk("\n");
	put_dev_sector(sect);
	return 1;
}
