// Atari AHDI root sectors: four primary entries, "XGM" chains of extended root sectors, and
// the eight ICD entries some drivers add.
#include "check.h"

#include <quorv/ctype.h>
#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

constexpr int AHDI_PRIMARY = 0x1c6;
constexpr int AHDI_ICD = 0x156;

struct partition_info {
	unsigned char flg;
	char id[3];
	u32 st;
	u32 siz;
};

partition_info info_at(const unsigned char *rs, int off)
{
	partition_info pi;
	pi.flg = rs[off];
	memcpy(pi.id, rs + off + 1, 3);
	pi.st = part_be32(rs + off + 4);
	pi.siz = part_be32(rs + off + 8);
	return pi;
}

bool is_xgm(const partition_info &pi) { return !memcmp(pi.id, "XGM", 3); }

bool ok_id(const char *id)
{
	static const char *const ok[] = {"GEM", "BGM", "QRV", "SWP", "RAW"};
	for (const char *s : ok)
		if (!memcmp(id, s, 3))
			return true;
	return false;
}

bool valid_part(const partition_info &pi, u64 hd_size)
{
	// Sums of on-disk fields in 64 bits.
	return (pi.flg & 1) && isalnum(pi.id[0]) && isalnum(pi.id[1]) && isalnum(pi.id[2]) && pi.st <= hd_size &&
	       (u64)pi.st + pi.siz <= hd_size;
}

}  // namespace

extern "C" int atari_partition(parsed_partitions *state, block_device *bdev)
{
	u64 hd_size = part_dev_bytes(bdev) >> 9;
	Sector sect;
	const unsigned char *rs = read_dev_sector(bdev, 0, &sect);
	if (!rs)
		return -1;
	bool valid = false;
	for (int i = 0; i < 4; i++)
		if (valid_part(info_at(rs, AHDI_PRIMARY + 12 * i), hd_size))
			valid = true;
	if (!valid) {
		put_dev_sector(sect);
		return 0;
	}
	printk(" AHDI");
	int slot = 1;
	bool xgm = false;
	for (int i = 0; i < 4 && slot < state->limit; i++, slot++) {
		partition_info pi = info_at(rs, AHDI_PRIMARY + 12 * i);
		if (!(pi.flg & 1))
			continue;
		xgm = xgm || is_xgm(pi);
		if (!is_xgm(pi)) {
			put_partition(state, slot, pi.st, pi.siz);
			continue;
		}
		printk(" XGM<");
		u64 extensect = pi.st, partsect = extensect;
		for (;;) {
			Sector xsect;
			const unsigned char *xrs = read_dev_sector(bdev, partsect, &xsect);
			if (!xrs) {
				printk(" block %ld read failed\n", (long)partsect);
				put_dev_sector(sect);
				return -1;
			}
			partition_info first = info_at(xrs, AHDI_PRIMARY);
			partition_info second = info_at(xrs, AHDI_PRIMARY + 12);
			put_dev_sector(xsect);
			if (!(first.flg & 1)) {
				printk("\nFirst sub-partition in extended partition is not valid!\n");
				break;
			}
			put_partition(state, slot, partsect + first.st, first.siz);
			if (!(second.flg & 1))
				break;
			if (!is_xgm(second)) {
				printk("\nID of extended partition is not XGM!\n");
				break;
			}
			partsect = extensect + second.st;
			// Every link takes a slot, so a chain that loops ends at the limit.
			if (++slot == state->limit) {
				printk("\nMaximum number of partitions reached!\n");
				break;
			}
		}
		printk(" >");
	}
	if (!xgm && ok_id(info_at(rs, AHDI_ICD).id)) {
		printk(" ICD<");
		for (int i = 0; i < 8 && slot < state->limit; i++, slot++) {
			partition_info pi = info_at(rs, AHDI_ICD + 12 * i);
			if (!((pi.flg & 1) && ok_id(pi.id)))
				continue;
			put_partition(state, slot, pi.st, pi.siz);
		}
		printk(" >");
	}
	put_dev_sector(sect);
	printk("\n");
	return 1;
}
