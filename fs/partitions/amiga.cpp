// Amiga Rigid Disk Blocks: an "RDSK" block in the first 16 sectors leads to a linked list of
// "PART" blocks whose geometry gives each partition.
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

constexpr int RDB_ALLOCATION_LIMIT = 16;
constexpr int PARTITION_LIST_LIMIT = 16;
constexpr int TRASHED_WORD = 0xdc;
// Environment vector words.
constexpr int DE_SURFACES = 3, DE_SECSPERBLK = 4, DE_BLKSPERTRACK = 5, DE_RESERVEDBLKS = 6;
constexpr int DE_LOWCYL = 9, DE_UPPERCYL = 10, DE_DOSTYPE = 16, DE_WORDS = 17;

struct [[gnu::packed]] RigidDiskBlock {
	char rdb_ID[4];  // "RDSK"
	__be32 rdb_SummedLongs;
	__be32 rdb_ChkSum;
	__be32 rdb_HostID;
	__be32 rdb_BlockBytes;
	__be32 rdb_Flags;
	__be32 rdb_BadBlockList;
	__be32 rdb_PartitionList;
};
static_assert(offsetof(RigidDiskBlock, rdb_BlockBytes) == 16 && offsetof(RigidDiskBlock, rdb_PartitionList) == 28);

struct [[gnu::packed]] PartitionBlock {
	char pb_ID[4];  // "PART"
	__be32 pb_SummedLongs;
	__be32 pb_ChkSum;
	__be32 pb_HostID;
	__be32 pb_Next;
	unsigned char pb_unused[108];
	__be32 pb_Environment[DE_WORDS];
};
static_assert(offsetof(PartitionBlock, pb_Next) == 16 && offsetof(PartitionBlock, pb_Environment) == 128 &&
	      sizeof(PartitionBlock) <= 512);

// The block's first SummedLongs words (at most the sector's) sum to zero: the same word in
// both kinds of block.
bool checksum_block(const unsigned char *m)
{
	u32 size = be32_to_cpu(((const RigidDiskBlock *)m)->rdb_SummedLongs) & 0x7f;
	u32 sum = 0;
	for (u32 i = 0; i < size; i++)
		sum += part_be32(m + 4 * i);
	return sum == 0;
}

u32 env(const PartitionBlock *pb, int word) { return be32_to_cpu(pb->pb_Environment[word]); }

// a * b without wrapping; false when it would not fit.
bool mul64(u64 a, u64 b, u64 *out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

extern "C" int amiga_partition(parsed_partitions *state, block_device *bdev)
{
	char b[BDEVNAME_SIZE];
	Sector sect;
	unsigned char *data = nullptr;
	int blk;
	for (blk = 0;; blk++, put_dev_sector(sect)) {
		if (blk == RDB_ALLOCATION_LIMIT)
			return 0;
		data = read_dev_sector(bdev, (u64)blk, &sect);
		if (!data) {
			if (warn_no_part)
				printk("Dev %s: unable to read RDB block %d\n", part_dev_name(bdev, b), blk);
			return -1;
		}
		if (memcmp(data, "RDSK", 4))
			continue;
		if (checksum_block(data))
			break;
		// Some tools write the word at 0xdc after summing: try again without it.
		unsigned char copy[512];
		memcpy(copy, data, sizeof(copy));
		memset(copy + TRASHED_WORD, 0, 4);
		if (checksum_block(copy)) {
			printk("Warning: Trashed word at 0xd0 in block %d ignored in checksum calculation\n", blk);
			break;
		}
		printk("Dev %s: RDB in block %d has bad checksum\n", part_dev_name(bdev, b), blk);
	}

	const RigidDiskBlock *rdb = (const RigidDiskBlock *)data;
	u64 blksize = be32_to_cpu(rdb->rdb_BlockBytes) / 512;
	printk(" RDSK (%d)", (int)(blksize * 512));
	s32 next = (s32)be32_to_cpu(rdb->rdb_PartitionList);
	put_dev_sector(sect);
	int res = 0;
	int slot = 1;
	for (int part = 0; next > 0 && part < PARTITION_LIST_LIMIT && slot < state->limit; part++) {
		u64 where = (u64)next * blksize;
		const PartitionBlock *pb = (const PartitionBlock *)read_dev_sector(bdev, where, &sect);
		if (!pb) {
			if (warn_no_part)
				printk("Dev %s: unable to read partition block %d\n", part_dev_name(bdev, b), (int)next);
			res = -1;
			goto done;
		}
		next = (s32)be32_to_cpu(pb->pb_Next);
		if (memcmp(pb->pb_ID, "PART", 4) || !checksum_block((const unsigned char *)pb)) {
			put_dev_sector(sect);
			continue;
		}
		{
			// Geometry products in 64 bits; a range that runs backwards or does not fit in
			// 64 bits describes no partition.
			u64 low = env(pb, DE_LOWCYL), high = env(pb, DE_UPPERCYL);
			u64 per_cyl, start, size;
			bool ok = high >= low && mul64(env(pb, DE_SURFACES), env(pb, DE_BLKSPERTRACK), &per_cyl) &&
				  mul64(per_cyl, blksize, &per_cyl) && mul64(high - low + 1, per_cyl, &size) &&
				  mul64(low, per_cyl, &start);
			if (!ok || !size) {
				put_dev_sector(sect);
				continue;
			}
			put_partition(state, slot++, start, size);
			u32 dostype = env(pb, DE_DOSTYPE);
			unsigned char c[4] = {(unsigned char)(dostype >> 24), (unsigned char)(dostype >> 16),
					      (unsigned char)(dostype >> 8), (unsigned char)dostype};
			if (c[3] < ' ')
				printk(" (%c%c%c^%c)", c[0], c[1], c[2], c[3] + '@');
			else
				printk(" (%c%c%c%c)", c[0], c[1], c[2], c[3]);
			printk("(res %d spb %d)", (int)env(pb, DE_RESERVEDBLKS), (int)env(pb, DE_SECSPERBLK));
			res = 1;
		}
		put_dev_sector(sect);
	}
	printk("\n");
done:
	return res;
}
