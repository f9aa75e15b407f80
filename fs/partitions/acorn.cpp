// Acorn ICS tables: a checksummed list of (start, size) entries in sector 0.
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

constexpr u32 ICS_SUM_SEED = 0x50617274;
constexpr int ICS_SUM_OFFSET = 508;
// The marker hiding the first sector of a partition that holds no ADFS file system.
constexpr char ICS_HIDDEN_MARKER[] = "QuorvPart";

struct [[gnu::packed]] ics_part {
	__le32 start;
	__le32 size;  // negative: the partition holds no ADFS file system
};
static_assert(sizeof(ics_part) == 8);

bool valid_ics_sector(const unsigned char *data)
{
	u32 sum = ICS_SUM_SEED;
	for (int i = 0; i < ICS_SUM_OFFSET; i++)
		sum += data[i];
	return sum == part_le32(data + ICS_SUM_OFFSET);
}

}  // namespace

extern "C" int adfspart_check_ICS(parsed_partitions *state, block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data)
		return -1;
	if (!valid_ics_sector(data)) {
		put_dev_sector(sect);
		return 0;
	}
	printk(" [ICS]");
	int slot = 1;
	// Entries end where the checksum word begins.
	const ics_part *p = (const ics_part *)data;
	for (int i = 0; (i + 1) * (int)sizeof(ics_part) <= ICS_SUM_OFFSET && slot < state->limit; i++, slot++) {
		u64 start = le32_to_cpu(p[i].start);
		s32 size = (s32)le32_to_cpu(p[i].size);
		if (size == 0)
			break;
		u64 len = size > 0 ? (u64)size : (u64)(-(s64)size);
		if (size < 0 && len > 1) {
			Sector inner;
			const unsigned char *first = read_dev_sector(bdev, start, &inner);
			if (first) {
				if (!memcmp(first, ICS_HIDDEN_MARKER, sizeof(ICS_HIDDEN_MARKER) - 1)) {
					start += 1;
					len -= 1;
				}
				put_dev_sector(inner);
			}
		}
		put_partition(state, slot, start, len);
	}
	put_dev_sector(sect);
	printk("\n");
	return 1;
}
