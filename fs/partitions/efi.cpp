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
// Equal to sizeof(gpt_header), as the assertion below confirms, so an accepted header's sum covers
// each field declared there.
constexpr u32 GPT_HEADER_MIN_SIZE = 92;
constexpr u32 GPT_ENTRY_MIN_SIZE = 128;
constexpr int GPT_PRIMARY_PARTITION_TABLE_LBA = 1;
constexpr unsigned char EFI_PMBR_OSTYPE = 0xee;
constexpr u16 MSDOS_MBR_SIGNATURE = 0xaa55;
// A19D880F-05FC-4D3B-A006-743F0F84911E in its on-disk byte order.
constexpr unsigned char PARTITION_LINUX_RAID_GUID[16] = {0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
							 0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e};

// A header, as on the disk at the start of its block.
struct [[gnu::packed]] gpt_header {
	__le64 signature;
	__le32 revision;
	__le32 header_size;  // bytes the header's sum covers
	__le32 header_crc32;  // taken with this field zero
	__le32 reserved1;
	__le64 my_lba;
	__le64 alternate_lba;
	__le64 first_usable_lba;
	__le64 last_usable_lba;
	unsigned char disk_guid[16];
	__le64 partition_entry_lba;
	__le32 num_partition_entries;
	__le32 sizeof_partition_entry;
	__le32 partition_entry_array_crc32;
};
static_assert(sizeof(gpt_header) == 92 && offsetof(gpt_header, my_lba) == 24 &&
	      offsetof(gpt_header, disk_guid) == 56 && offsetof(gpt_header, partition_entry_array_crc32) == 88);

struct [[gnu::packed]] gpt_entry_attributes {
	u64 required_to_function : 1;
	u64 reserved : 47;
	u64 type_guid_specific : 16;
};
static_assert(sizeof(gpt_entry_attributes) == 8);

struct [[gnu::packed]] gpt_entry {
	unsigned char partition_type_guid[16];  // all zeros: unused
	unsigned char unique_partition_guid[16];
	__le64 starting_lba;
	__le64 ending_lba;  // inclusive
	gpt_entry_attributes attributes;
	__le16 partition_name[36];
};
static_assert(sizeof(gpt_entry) == 128 && offsetof(gpt_entry, starting_lba) == 32 &&
	      offsetof(gpt_entry, partition_name) == 56);

// 440 + 4 + 2 bytes put the records at 446, which is 0x1be, where an MS-DOS table has them.
struct [[gnu::packed]] legacy_mbr {
	unsigned char boot_code[440];
	__le32 unique_mbr_signature;
	__le16 unknown;
	partition partition_record[4];
	__le16 signature;
};
static_assert(sizeof(legacy_mbr) == 512 && offsetof(legacy_mbr, partition_record) == 446);

// GPT uses the usual CRC-32, which starts from all ones and inverts the result; crc32_le leaves
// both to its caller.
u32 efi_crc32(const unsigned char *buf, size_t len) { return crc32_le(~0U, buf, len) ^ ~0U; }

// The floor of 512 keeps lb_size / 512 at 1 or more, which the sector conversions rely on.
unsigned int lb_size(block_device *bdev)
{
	unsigned int size = part_dev_block_size(bdev);
	return size >= 512 ? size : 512;
}

// A 1 MiB device with 4096-byte blocks has 256 of them, so the answer is 255. A device smaller
// than one block also gives 0, the same as a device of exactly one.
u64 last_lba(block_device *bdev)
{
	u64 blocks = part_dev_bytes(bdev) / lb_size(bdev);
	return blocks ? blocks - 1 : 0;
}

// Reads count bytes from lba on; returns how many could be read.
size_t read_lba(block_device *bdev, u64 lba, unsigned char *buffer, size_t count)
{
	// Just the first block is checked here; a read that runs off the end stops at the first
	// missing sector and shows as a short count.
	if (!buffer || lba > last_lba(bdev))
		return 0;
	// read_dev_sector counts in 512 bytes: with 4096-byte blocks, LBA 1 is sector 8.
	u64 n = lba * (lb_size(bdev) / 512);
	size_t totalreadcount = 0;
	while (count) {
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, n++, &sect);
		if (!data)
			break;
		// The last piece may be less than a sector, and copying a full 512 bytes would overrun the
		// buffer.
		size_t copied = count < 512 ? count : 512;
		memcpy(buffer, data, copied);
		put_dev_sector(sect);
		buffer += copied;
		totalreadcount += copied;
		count -= copied;
	}
	return totalreadcount;
}

bool pmbr_part_valid(const partition &part)
{
	return part.sys_ind == EFI_PMBR_OSTYPE && le32_to_cpu(part.start_sect) == 1;
}

// One matching record among the four is enough, so other entries may stand beside the protective
// one.
bool is_pmbr_valid(block_device *bdev)
{
	legacy_mbr mbr;
	// The read's count is not looked at: after a failed read the zeroed signature does not match,
	// and the answer is false.
	memset(&mbr, 0, sizeof(mbr));
	read_lba(bdev, 0, (unsigned char *)&mbr, sizeof(mbr));
	if (le16_to_cpu(mbr.signature) != MSDOS_MBR_SIGNATURE)
		return false;
	for (const partition &part : mbr.partition_record) {
		if (pmbr_part_valid(part))
			return true;
	}
	return false;
}

// One logical block holding the header at lba (kfree), or none when it cannot be read whole.
unsigned char *alloc_read_gpt_header(block_device *bdev, u64 lba)
{
	unsigned int bs = lb_size(bdev);
	unsigned char *raw = (unsigned char *)kzalloc(bs, GFP_KERNEL);
	// A short read counts as failure, so callers do not see a block that is partly zeros.
	if (raw && read_lba(bdev, lba, raw, bs) < bs) {
		kfree(raw);
		raw = nullptr;
	}
	return raw;
}

// The entry array the header names (kfree), or none when it is empty or cannot be read whole.
unsigned char *alloc_read_gpt_entries(block_device *bdev, const gpt_header *gpt, size_t count)
{
	// A count of zero gives none, which makes is_gpt_valid reject a header that claims no entries.
	if (!count)
		return nullptr;
	unsigned char *pte = (unsigned char *)kzalloc(count, GFP_KERNEL);
	if (pte && read_lba(bdev, le64_to_cpu(gpt->partition_entry_lba), pte, count) < count) {
		kfree(pte);
		pte = nullptr;
	}
	return pte;
}

// Reads and checks the header at lba and its entry array: the header's copy and the array
// (kfree) on success.
bool is_gpt_valid(block_device *bdev, u64 lba, gpt_header *gpt, unsigned char **ptes, size_t *ptes_len)
{
	unsigned int bs = lb_size(bdev);
	unsigned char *raw = alloc_read_gpt_header(bdev, lba);
	if (!raw)
		return false;
	// Declared ahead of the first goto, because C++ does not allow a jump past an initialised
	// variable into its scope.
	bool ok = false;
	unsigned char *entries = nullptr;
	u64 lastlba = last_lba(bdev);
	u64 array_bytes;
	u32 crc, origcrc;
	gpt_header *h = (gpt_header *)raw;
	if (le64_to_cpu(h->signature) != GPT_HEADER_SIGNATURE)
		goto out;
	// Below its own size a header would leave its fields outside the sum.
	if (le32_to_cpu(h->header_size) < GPT_HEADER_MIN_SIZE || le32_to_cpu(h->header_size) > bs)
		goto out;
	// h points into raw, so zeroing the field changes the very bytes being summed. The stored
	// value is put back so that the copy handed out is complete.
	origcrc = le32_to_cpu(h->header_crc32);
	h->header_crc32 = 0;
	crc = efi_crc32(raw, le32_to_cpu(h->header_size));
	h->header_crc32 = origcrc;
	if (crc != origcrc)
		goto out;
	// A header must name the block it was read from, so a copy that landed elsewhere is rejected.
	if (le64_to_cpu(h->my_lba) != lba)
		goto out;
	if (le64_to_cpu(h->first_usable_lba) > lastlba || le64_to_cpu(h->last_usable_lba) > lastlba)
		goto out;
	// Entries are read at the stride the header gives, never below the entry's own size; the
	// array is sized in 64 bits and must lie on the disk.
	if (le32_to_cpu(h->sizeof_partition_entry) < GPT_ENTRY_MIN_SIZE)
		goto out;
	// The usual 128 entries of 128 bytes make 16384. Two 32-bit factors cannot overflow the 64-bit
	// product.
	array_bytes = (u64)le32_to_cpu(h->num_partition_entries) * le32_to_cpu(h->sizeof_partition_entry);
	// The start is tested first, so the subtraction cannot wrap. With lastlba 999, an array at LBA
	// 2 and 512-byte blocks, up to 998 * 512 = 510976 bytes fit.
	if (le64_to_cpu(h->partition_entry_lba) > lastlba ||
	    array_bytes > (lastlba - le64_to_cpu(h->partition_entry_lba) + 1) * bs)
		goto out;
	entries = alloc_read_gpt_entries(bdev, h, (size_t)array_bytes);
	if (!entries)
		goto out;
	if (efi_crc32(entries, (size_t)array_bytes) != le32_to_cpu(h->partition_entry_array_crc32))
		goto out;
	*gpt = *h;
	*ptes = entries;
	*ptes_len = (size_t)array_bytes;
	// Ownership has passed to the caller; clearing the pointer keeps the shared exit from freeing
	// the array.
	entries = nullptr;
	ok = true;
out:
	kfree(entries);
	kfree(raw);
	return ok;
}

// The end is inclusive, so start equal to end is a valid partition of one block.
bool is_pte_valid(const gpt_entry *pte, u64 lastlba)
{
	static const unsigned char unused[16] = {};
	u64 start = le64_to_cpu(pte->starting_lba), end = le64_to_cpu(pte->ending_lba);
	// An entry that ends before it starts has no size.
	return memcmp(pte->partition_type_guid, unused, 16) && start <= lastlba && end <= lastlba && end >= start;
}

// Both headers have passed their own checks by now. Differences between them are reported but do
// not change which copy is used.
void compare_gpts(const gpt_header *pgpt, const gpt_header *agpt, u64 lastlba)
{
	int error_found = 0;
	if (le64_to_cpu(pgpt->my_lba) != le64_to_cpu(agpt->alternate_lba)) {
		printk(KERN_WARNING "GPT:Primary header LBA != Alt. header alternate_lba\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(pgpt->my_lba), (long long)le64_to_cpu(agpt->alternate_lba));
		error_found++;
	}
	if (le64_to_cpu(pgpt->alternate_lba) != le64_to_cpu(agpt->my_lba)) {
		printk(KERN_WARNING "GPT:Primary header alternate_lba != Alt. header my_lba\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(pgpt->alternate_lba), (long long)le64_to_cpu(agpt->my_lba));
		error_found++;
	}
	if (le64_to_cpu(pgpt->first_usable_lba) != le64_to_cpu(agpt->first_usable_lba)) {
		printk(KERN_WARNING "GPT:first_usable_lbas don't match.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(pgpt->first_usable_lba),
		       (long long)le64_to_cpu(agpt->first_usable_lba));
		error_found++;
	}
	if (le64_to_cpu(pgpt->last_usable_lba) != le64_to_cpu(agpt->last_usable_lba)) {
		printk(KERN_WARNING "GPT:last_usable_lbas don't match.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(pgpt->last_usable_lba),
		       (long long)le64_to_cpu(agpt->last_usable_lba));
		error_found++;
	}
	if (memcmp(pgpt->disk_guid, agpt->disk_guid, 16)) {
		printk(KERN_WARNING "GPT:disk_guids don't match.\n");
		error_found++;
	}
	if (le32_to_cpu(pgpt->num_partition_entries) != le32_to_cpu(agpt->num_partition_entries)) {
		printk(KERN_WARNING "GPT:num_partition_entries don't match: 0x%x != 0x%x\n",
		       le32_to_cpu(pgpt->num_partition_entries), le32_to_cpu(agpt->num_partition_entries));
		error_found++;
	}
	if (le32_to_cpu(pgpt->sizeof_partition_entry) != le32_to_cpu(agpt->sizeof_partition_entry)) {
		printk(KERN_WARNING "GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n",
		       le32_to_cpu(pgpt->sizeof_partition_entry), le32_to_cpu(agpt->sizeof_partition_entry));
		error_found++;
	}
	if (le32_to_cpu(pgpt->partition_entry_array_crc32) != le32_to_cpu(agpt->partition_entry_array_crc32)) {
		printk(KERN_WARNING "GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n",
		       le32_to_cpu(pgpt->partition_entry_array_crc32), le32_to_cpu(agpt->partition_entry_array_crc32));
		error_found++;
	}
	// Compared with the device's real last block, so a disk that was enlarged after partitioning
	// draws this warning.
	if (le64_to_cpu(pgpt->alternate_lba) != lastlba) {
		printk(KERN_WARNING "GPT:Primary header thinks Alt. header is not at the end of the disk.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(pgpt->alternate_lba), (long long)lastlba);
		error_found++;
	}
	if (le64_to_cpu(agpt->my_lba) != lastlba) {
		printk(KERN_WARNING "GPT:Alternate GPT header not at the end of the disk.\n");
		printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)le64_to_cpu(agpt->my_lba), (long long)lastlba);
		error_found++;
	}
	if (error_found)
		printk(KERN_WARNING "GPT: Use GNU Parted to correct GPT errors.\n");
}

// Picks the copy to use and hands its array to the caller, who frees it. The primary wins when it
// is valid; otherwise the alternate is returned if it could be validated.
bool find_valid_gpt(block_device *bdev, gpt_header *gpt, unsigned char **ptes, size_t *ptes_len)
{
	// Without a protective record the disk is left to the other readers, unless force_gpt is set.
	if (!force_gpt && !is_pmbr_valid(bdev))
		return false;
	u64 lastlba = last_lba(bdev);
	gpt_header pgpt{}, agpt{};
	unsigned char *pptes = nullptr, *aptes = nullptr;
	size_t plen = 0, alen = 0;
	bool good_pgpt = is_gpt_valid(bdev, GPT_PRIMARY_PARTITION_TABLE_LBA, &pgpt, &pptes, &plen);
	bool good_agpt = false;
	// The alternate is found through the primary's own pointer. The last LBA is tried only under
	// force_gpt, so without it a bad primary means no GPT at all.
	if (good_pgpt)
		good_agpt = is_gpt_valid(bdev, le64_to_cpu(pgpt.alternate_lba), &agpt, &aptes, &alen);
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
		// The alternate's array was needed for validation alone; the pointer is still null if that
		// copy failed.
		kfree(aptes);
		if (!good_agpt)
			printk(KERN_WARNING "Alternate GPT is invalid, using primary GPT.\n");
		return true;
	}
	*gpt = agpt;
	*ptes = aptes;
	*ptes_len = alen;
	// Nothing is freed on this path, because a failed primary left pptes null.
	printk(KERN_WARNING "Primary GPT is invalid, using alternate GPT.\n");
	return true;
}

}  // namespace

extern "C" {

// When set, the protective record is not required and the last LBA is searched for an alternate
// header.
int force_gpt = 0;

// Slot numbers follow the position in the entry array, so a skipped entry leaves a gap. An
// unreadable disk also answers 0 here, since find_valid_gpt does not tell it from a missing table.
int efi_partition(parsed_partitions *state, block_device *bdev)
{
	gpt_header gpt;
	unsigned char *ptes = nullptr;
	size_t ptes_len = 0;
	if (!find_valid_gpt(bdev, &gpt, &ptes, &ptes_len))
		return 0;
	// Turns logical blocks into the 512-byte sectors put_partition takes. With 4096-byte blocks it
	// is 8, so blocks 256 to 511 become start 2048 and size 2048.
	u64 factor = lb_size(bdev) / 512;
	u64 lastlba = last_lba(bdev);
	u32 stride = le32_to_cpu(gpt.sizeof_partition_entry);
	// Entry i goes to slot i + 1, as slot 0 is the whole disk. A limit of 16 therefore lets in
	// entries 0 to 14.
	for (u32 i = 0; i < le32_to_cpu(gpt.num_partition_entries) && (int)i < state->limit - 1; i++) {
		// Stops before an entry that would reach past the array that was read; the product is
		// taken in 64 bits so it cannot wrap.
		if ((u64)(i + 1) * stride > ptes_len)
			break;
		const gpt_entry *pte = (const gpt_entry *)(ptes + (size_t)i * stride);
		if (!is_pte_valid(pte, lastlba))
			continue;
		u64 start = le64_to_cpu(pte->starting_lba), end = le64_to_cpu(pte->ending_lba);
		put_partition(state, (int)i + 1, start * factor, (end - start + 1) * factor);
		if (!memcmp(pte->partition_type_guid, PARTITION_LINUX_RAID_GUID, 16))
			state->parts[i + 1].flags = ADDPART_FLAG_RAID;
	}
	kfree(ptes);
	printk("\n");
	return 1;
}

}  // extern "C"

namespace {

// Handler for the "gpt" boot option. Its argument is ignored, and returning 1 marks the option as
// handled.
int __init force_gpt_fn(char *)
{
	force_gpt = 1;
	return 1;
}
__setup("gpt", force_gpt_fn);

}  // namespace
