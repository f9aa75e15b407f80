// GUID partition tables: a protective MBR in LBA 0, the primary header in LBA 1 with its entry
// array, and the alternate header, normally in the last LBA. A header or array that does not
// fit what it claims, or lies past the disk, makes its copy invalid.
#include "check.h"

#include <quorv/crc32.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

constexpr u64 GPT_HEADER_SIGNATURE = 0x5452415020494645ULL;
constexpr u32 GPT_HEADER_MIN_SIZE = 92;
constexpr u32 GPT_ENTRY_MIN_SIZE = 128;
constexpr int GPT_PRIMARY_PARTITION_TABLE_LBA = 1;
constexpr unsigned char EFI_PMBR_OSTYPE = 0xee;
constexpr u16 MSDOS_MBR_SIGNATURE = 0xaa55;
// A19D880F-05FC-4D3B-A006-743F0F84911E in its on-disk byte order.
constexpr unsigned char PARTITION_LINUX_RAID_GUID[16] = {0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
							 0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e};

// A header's fields, decoded.
struct gpt_header {
	u32 header_size;
	u64 my_lba;
	u64 alternate_lba;
	u64 first_usable_lba;
	u64 last_usable_lba;
	unsigned char disk_guid[16];
	u64 partition_entry_lba;
	u32 num_partition_entries;
	u32 sizeof_partition_entry;
	u32 partition_entry_array_crc32;
};

u32 efi_crc32(const unsigned char *buf, size_t len) { return crc32_le(~0U, buf, len) ^ ~0U; }

unsigned int lb_size(block_device *bdev)
{
	unsigned int size = part_dev_block_size(bdev);
	return size >= 512 ? size : 512;
}

u64 last_lba(block_device *bdev)
{
	u64 blocks = part_dev_bytes(bdev) / lb_size(bdev);
	return blocks ? blocks - 1 : 0;
}

// Reads count bytes from lba on; returns how many could be read.
size_t read_lba(block_device *bdev, u64 lba, unsigned char *buffer, size_t count)
{
	if (!buffer || lba > last_lba(bdev))
		return 0;
	u64 n = lba * (lb_size(bdev) / 512);
	size_t totalreadcount = 0;
	while (count) {
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, n++, &sect);
		if (!data)
			break;
		size_t copied = count < 512 ? count : 512;
		memcpy(buffer, data, copied);
		put_dev_sector(sect);
		buffer += copied;
		totalreadcount += copied;
		count -= copied;
	}
	return totalreadcount;
}

bool is_pmbr_valid(block_device *bdev)
{
	unsigned char mbr[512];
	memset(mbr, 0, sizeof(mbr));
	read_lba(bdev, 0, mbr, sizeof(mbr));
	if (part_le16(mbr + 510) != MSDOS_MBR_SIGNATURE)
		return false;
	for (int i = 0; i < 4; i++) {
		const unsigned char *rec = mbr + 446 + 16 * i;
		if (rec[4] == EFI_PMBR_OSTYPE && part_le32(rec + 8) == 1)
			return true;
	}
	return false;
}

// Reads and checks the header at lba and its entry array; the array (kfree) on success.
bool is_gpt_valid(block_device *bdev, u64 lba, gpt_header *gpt, unsigned char **ptes, size_t *ptes_len)
{
	unsigned int bs = lb_size(bdev);
	unsigned char *raw = (unsigned char *)kzalloc(bs, GFP_KERNEL);
	if (!raw)
		return false;
	bool ok = false;
	unsigned char *entries = nullptr;
	u64 lastlba = last_lba(bdev);
	u64 array_bytes;
	u32 crc, origcrc;
	if (read_lba(bdev, lba, raw, bs) < bs)
		goto out;
	if (part_le64(raw) != GPT_HEADER_SIGNATURE)
		goto out;
	gpt->header_size = part_le32(raw + 12);
	// Below its own size a header would leave its fields outside the sum.
	if (gpt->header_size < GPT_HEADER_MIN_SIZE || gpt->header_size > bs)
		goto out;
	origcrc = part_le32(raw + 16);
	memset(raw + 16, 0, 4);
	crc = efi_crc32(raw, gpt->header_size);
	if (crc != origcrc)
		goto out;
	gpt->my_lba = part_le64(raw + 24);
	gpt->alternate_lba = part_le64(raw + 32);
	gpt->first_usable_lba = part_le64(raw + 40);
	gpt->last_usable_lba = part_le64(raw + 48);
	memcpy(gpt->disk_guid, raw + 56, 16);
	gpt->partition_entry_lba = part_le64(raw + 72);
	gpt->num_partition_entries = part_le32(raw + 80);
	gpt->sizeof_partition_entry = part_le32(raw + 84);
	gpt->partition_entry_array_crc32 = part_le32(raw + 88);
	if (gpt->my_lba != lba)
		goto out;
	if (gpt->first_usable_lba > lastlba || gpt->last_usable_lba > lastlba)
		goto out;
	// Entries are read at the stride the header gives, never below the entry's own size; the
	// array is sized in 64 bits and must lie on the disk.
	if (gpt->sizeof_partition_entry < GPT_ENTRY_MIN_SIZE)
		goto out;
	array_bytes = (u64)gpt->num_partition_entries * gpt->sizeof_partition_entry;
	if (!array_bytes || gpt->partition_entry_lba > lastlba ||
	    array_bytes > (lastlba - gpt->partition_entry_lba + 1) * bs)
		goto out;
	entries = (unsigned char *)kzalloc((size_t)array_bytes, GFP_KERNEL);
	if (!entries)
		goto out;
	if (read_lba(bdev, gpt->partition_entry_lba, entries, (size_t)array_bytes) < array_bytes)
		goto out;
	if (efi_crc32(entries, (size_t)array_bytes) != gpt->partition_entry_array_crc32)
		goto out;
	*ptes = entries;
	*ptes_len = (size_t)array_bytes;
	entries = nullptr;
	ok = true;
out:
	kfree(entries);
	kfree(raw);
	return ok;
}

bool is_pte_valid(const unsigned char *pte, u64 lastlba)
{
	static const unsigned char unused[16] = {};
	u64 start = part_le64(pte + 32), end = part_le64(pte + 40);
	// An entry that ends before it starts has no size.
	return memcmp(pte, unused, 16) && start <= lastlba && end <= lastlba && end >= start;
}

void compare_gpts(const gpt_header *pgpt, const gpt_header *agpt, u64 lastlba)
{
	int error_found = 0;
	if (pgpt->my_lba != agpt->alternate_lba) {
		printk(KERN_WARNING "GPT:Primary header LBA != Alt. header alternate_lba\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)pgpt->my_lba, (long long)agpt->alternate_lba);
		error_found++;
	}
	if (pgpt->alternate_lba != agpt->my_lba) {
		printk(KERN_WARNING "GPT:Primary header alternate_lba != Alt. header my_lba\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)agpt->my_lba);
		error_found++;
	}
	if (pgpt->first_usable_lba != agpt->first_usable_lba) {
		printk(KERN_WARNING "GPT:first_usable_lbas don't match.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)pgpt->first_usable_lba,
		       (long long)agpt->first_usable_lba);
		error_found++;
	}
	if (pgpt->last_usable_lba != agpt->last_usable_lba) {
		printk(KERN_WARNING "GPT:last_usable_lbas don't match.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)pgpt->last_usable_lba,
		       (long long)agpt->last_usable_lba);
		error_found++;
	}
	if (memcmp(pgpt->disk_guid, agpt->disk_guid, 16)) {
		printk(KERN_WARNING "GPT:disk_guids don't match.\n");
		error_found++;
	}
	if (pgpt->num_partition_entries != agpt->num_partition_entries) {
		printk(KERN_WARNING "GPT:num_partition_entries don't match: 0x%x != 0x%x\n",
		       pgpt->num_partition_entries, agpt->num_partition_entries);
		error_found++;
	}
	if (pgpt->sizeof_partition_entry != agpt->sizeof_partition_entry) {
		printk(KERN_WARNING "GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n",
		       pgpt->sizeof_partition_entry, agpt->sizeof_partition_entry);
		error_found++;
	}
	if (pgpt->partition_entry_array_crc32 != agpt->partition_entry_array_crc32) {
		printk(KERN_WARNING "GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n",
		       pgpt->partition_entry_array_crc32, agpt->partition_entry_array_crc32);
		error_found++;
	}
	if (pgpt->alternate_lba != lastlba) {
		printk(KERN_WARNING "GPT:Primary header thinks Alt. header is not at the end of the disk.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)pgpt->alternate_lba, (long long)lastlba);
		error_found++;
	}
	if (agpt->my_lba != lastlba) {
		printk(KERN_WARNING "GPT:Alternate GPT header not at the end of the disk.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)agpt->my_lba, (long long)lastlba);
		error_found++;
	}
	if (error_found)
		printk(KERN_WARNING "GPT: Use GNU Parted to correct GPT errors.\n");
}

bool find_valid_gpt(block_device *bdev, gpt_header *gpt, unsigned char **ptes, size_t *ptes_len)
{
	if (!force_gpt && !is_pmbr_valid(bdev))
		return false;
	u64 lastlba = last_lba(bdev);
	gpt_header pgpt{}, agpt{};
	unsigned char *pptes = nullptr, *aptes = nullptr;
	size_t plen = 0, alen = 0;
	bool good_pgpt = is_gpt_valid(bdev, GPT_PRIMARY_PARTITION_TABLE_LBA, &pgpt, &pptes, &plen);
	bool good_agpt = false;
	if (good_pgpt)
		good_agpt = is_gpt_valid(bdev, pgpt.alternate_lba, &agpt, &aptes, &alen);
	if (!good_agpt && force_gpt)
		good_agpt = is_gpt_valid(bdev, lastlba, &agpt, &aptes, &alen);
	if (!good_pgpt && !good_agpt)
		return false;
	if (good_pgpt && good_agpt)
		compare_gpts(&pgpt, &agpt, lastlba);
	if (good_pgpt) {
		*gpt = pgpt;
		*ptes = pptes;
		*ptes_len = plen;
		kfree(aptes);
		if (!good_agpt)
			printk(KERN_WARNING "Alternate GPT is invalid, using primary GPT.\n");
		return true;
	}
	*gpt = agpt;
	*ptes = aptes;
	*ptes_len = alen;
	printk(KERN_WARNING "Primary GPT is invalid, using alternate GPT.\n");
	return true;
}

}  // namespace

extern "C" {

int force_gpt = 0;

int efi_partition(parsed_partitions *state, block_device *bdev)
{
	gpt_header gpt;
	unsigned char *ptes = nullptr;
	size_t ptes_len = 0;
	if (!find_valid_gpt(bdev, &gpt, &ptes, &ptes_len))
		return 0;
	u64 factor = lb_size(bdev) / 512;
	u64 lastlba = last_lba(bdev);
	u32 stride = gpt.sizeof_partition_entry;
	for (u32 i = 0; i < gpt.num_partition_entries && (int)i < state->limit - 1; i++) {
		if ((u64)(i + 1) * stride > ptes_len)
			break;
		const unsigned char *pte = ptes + (size_t)i * stride;
		if (!is_pte_valid(pte, lastlba))
			continue;
		u64 start = part_le64(pte + 32), end = part_le64(pte + 40);
		put_partition(state, (int)i + 1, start * factor, (end - start + 1) * factor);
		if (!memcmp(pte, PARTITION_LINUX_RAID_GUID, 16))
			state->parts[i + 1].flags = ADDPART_FLAG_RAID;
	}
	kfree(ptes);
	printk("\n");
	return 1;
}

}  // extern "C"

namespace {

int __init force_gpt_fn(char *)
{
	force_gpt = 1;
	return 1;
}
__setup("gpt", force_gpt_fn);

}  // namespace
