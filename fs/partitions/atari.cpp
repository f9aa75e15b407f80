// Atari AHDI root sectors: four primary entries, "XGM" chains of extended root sectors, and
// the eight ICD entries some drivers add.
#include "check.h"

#include <quorv/ctype.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

// Start and length are big-endian sector counts. Packing holds an entry to 12 bytes, so eight of
// them from 0x156 end at 0x1b6 and four from 0x1c6 end at 0x1f6.
struct [[gnu::packed]] partition_info {
	unsigned char flg;  // bit 0: in use
	char id[3];
	__be32 st;
	__be32 siz;
};
static_assert(sizeof(partition_info) == 12);

struct [[gnu::packed]] rootsector {
	unsigned char unused[0x156];
	partition_info icdpart[8];
	unsigned char unused2[0x1c6 - 0x1b6];
	partition_info part[4];
	unsigned char unused3[512 - 0x1f6];
};
static_assert(sizeof(rootsector) == 512 && offsetof(rootsector, icdpart) == 0x156 &&
	      offsetof(rootsector, part) == 0x1c6);

u32 st_of(const partition_info &pi) { return be32_to_cpu(pi.st); }
u32 siz_of(const partition_info &pi) { return be32_to_cpu(pi.siz); }

bool is_xgm(const partition_info &pi) { return !memcmp(pi.id, "XGM", 3); }

bool OK_id(const char *id)
{
	static const char *const ok[] = {"GEM", "BGM", "QRV", "SWP", "RAW"};
	for (const char *s : ok)
		if (!memcmp(id, s, 3))
			return true;
	return false;
}

// A range may end exactly at hd_size: with 1000 sectors, start 900 and length 100 pass, while
// length 101 does not.
bool valid_part(const partition_info &pi, u64 hd_size)
{
	// Sums of on-disk fields in 64 bits.
	return (pi.flg & 1) && isalnum(pi.id[0]) && isalnum(pi.id[1]) && isalnum(pi.id[2]) && st_of(pi) <= hd_size &&
	       (u64)st_of(pi) + siz_of(pi) <= hd_size;
}

}  // namespace

extern "C" int atari_partition(parsed_partitions *state, block_device *bdev)
{
	u64 hd_size = part_dev_bytes(bdev) >> 9;
	Sector sect;
	const rootsector *rs = (const rootsector *)read_dev_sector(bdev, 0, &sect);
	if (!rs)
		return -1;
	bool valid = false;
	// One plausible entry among the four is enough to claim the disk; with none the answer is 0
	// and the next reader gets its turn.
	for (int i = 0; i < 4; i++)
		if (valid_part(rs->part[i], hd_size))
			valid = true;
	if (!valid) {
		put_dev_sector(sect);
		return 0;
	}
	printk(" AHDI");
	int slot = 1;
	bool xgm = false;
	// Unused entries still take a number, so the third entry is partition 3 even when the second
	// is empty. An XGM chain shifts the later numbers by its extra links.
	for (int i = 0; i < 4 && slot < state->limit; i++, slot++) {
		const partition_info &pi = rs->part[i];
		if (!(pi.flg & 1))
			continue;
		xgm = xgm || is_xgm(pi);
		if (!is_xgm(pi)) {
			put_partition(state, slot, st_of(pi), siz_of(pi));
			continue;
		}
		printk(" XGM<");
		// extensect stays at the chain's start while partsect moves. Links count from extensect,
		// sub-partitions from the sector that lists them: with a chain at 1000, a link of 500
		// leads to sector 1500, where a start of 1 means 1501.
		u64 extensect = st_of(pi), partsect = extensect;
		for (;;) {
			Sector xsect;
			const rootsector *xrs = (const rootsector *)read_dev_sector(bdev, partsect, &xsect);
			if (!xrs) {
				printk(" block %ld read failed\n", (long)partsect);
				put_dev_sector(sect);
				return -1;
			}
			// Both entries are copied out because the page behind xrs is released before they are
			// used.
			partition_info first = xrs->part[0];
			partition_info second = xrs->part[1];
			put_dev_sector(xsect);
			if (!(first.flg & 1)) {
				printk("\nFirst sub-partition in extended partition is not valid!\n");
				break;
			}
			put_partition(state, slot, partsect + st_of(first), siz_of(first));
			if (!(second.flg & 1))
				break;
			if (!is_xgm(second)) {
				printk("\nID of extended partition is not XGM!\n");
				break;
			}
			partsect = extensect + st_of(second);
			// Every link takes a slot, so a chain that loops ends at the limit.
			if (++slot == state->limit) {
				printk("\nMaximum number of partitions reached!\n");
				break;
			}
		}
		printk(" >");
	}
	// The ICD entries count only when no XGM entry was seen and the first has a known id. After
	// four plain primaries their numbers start at 5.
	if (!xgm && OK_id(rs->icdpart[0].id)) {
		printk(" ICD<");
		for (int i = 0; i < 8 && slot < state->limit; i++, slot++) {
			const partition_info &pi = rs->icdpart[i];
			if (!((pi.flg & 1) && OK_id(pi.id)))
				continue;
			put_partition(state, slot, st_of(pi), siz_of(pi));
		}
		printk(" >");
	}
	put_dev_sector(sect);
	printk("\n");
	return 1;
}
