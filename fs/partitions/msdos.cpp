// The PC partition table: four primary entries in sector 0, chains of extended boot records
// holding the logical partitions (numbered from 5), and the labels of other systems nested in
// primary partitions (BSD, Solaris x86, UnixWare, Minix).
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

// Scanning makes two passes over a copy of the four primary entries. msdos_partition first turns
// away sectors that only resemble a table, then registers slots 1 to 4 and follows extended
// partitions through parse_extended. With those numbers settled, the second pass hands nested
// labels to the parsers listed in subtypes. Both passes share state->next, which starts at 5,
// advances with each logical or nested partition, and is checked against state->limit before use.
// A sector from read_dev_sector stays mapped until put_dev_sector, so pointers into it must not
// outlive that call.
constexpr int MSDOS_TABLE_OFFSET = 0x1be;
constexpr unsigned char DOS_EXTENDED_PARTITION = 0x05;
constexpr unsigned char WIN98_EXTENDED_PARTITION = 0x0f;
constexpr unsigned char LINUX_EXTENDED_PARTITION = 0x85;
constexpr unsigned char EFI_PMBR_OSTYPE_EFI_GPT = 0xee;
constexpr unsigned char LINUX_RAID_PARTITION = 0xfd;
constexpr unsigned char LINUX_SWAP_PARTITION = 0x82;
constexpr unsigned char LINUX_DATA_PARTITION = 0x83;
constexpr unsigned char LINUX_LVM_PARTITION = 0x8e;
constexpr unsigned char DM6_PARTITION = 0x54;
constexpr unsigned char EZD_PARTITION = 0x55;
constexpr unsigned char FREEBSD_PARTITION = 0xa5;
constexpr unsigned char NETBSD_PARTITION = 0xa9;
constexpr unsigned char OPENBSD_PARTITION = 0xa6;
constexpr unsigned char MINIX_PARTITION = 0x81;
constexpr unsigned char UNIXWARE_PARTITION = 0x63;
// The type byte alone cannot tell Solaris from Linux swap. parse_solaris_x86 decides by the sanity
// word, so a real swap partition simply yields no slices.
constexpr unsigned char SOLARIS_X86_PARTITION = LINUX_SWAP_PARTITION;
constexpr unsigned char NEW_SOLARIS_X86_PARTITION = 0xbf;

constexpr u32 BSD_DISKMAGIC = 0x82564557;
constexpr int BSD_MAXPARTITIONS = 16;
constexpr u32 SOLARIS_X86_VTOC_SANE = 0x600DDEEE;
constexpr int SOLARIS_X86_NUMSLICE = 16;
constexpr u32 UNIXWARE_DISKMAGIC = 0xCA5E600D;
constexpr u32 UNIXWARE_DISKMAGIC2 = 0x600DDEEE;
constexpr int UNIXWARE_NUMSLICE = 16;
constexpr int MINIX_NR_SUBPARTITIONS = 4;
// Limits consecutive extended records that add no partition, so a chain that loops through empty
// records still ends.
constexpr int MAX_LINKS_WITHOUT_DATA = 100;

// The fields of a FAT boot sector that tell it from a partition table.
struct [[gnu::packed]] fat_boot_sector {
	unsigned char unused_head[14];
	__le16 reserved;  // sectors before the first allocation table
	unsigned char fats;  // allocation tables
	unsigned char unused_mid[4];
	unsigned char media;
};
// The structs here are laid over raw sector bytes, so their offsets are part of the disk format. A
// field moved or resized would silently read other bytes.
static_assert(offsetof(fat_boot_sector, reserved) == 14 && offsetof(fat_boot_sector, fats) == 16 &&
	      offsetof(fat_boot_sector, media) == 21);

// A BSD label, in sector 1 of its partition: slices at absolute disk sectors.
struct [[gnu::packed]] bsd_partition {
	__le32 p_size;
	__le32 p_offset;
	__le32 p_fsize;
	unsigned char p_fstype;  // 0: unused
	unsigned char p_frag;
	__le16 p_cpg;
};
static_assert(sizeof(bsd_partition) == 16);

// 148 + 16 * 16 = 404 bytes, so the full slice array fits in the one sector parse_bsd reads.
struct [[gnu::packed]] bsd_disklabel {
	__le32 d_magic;
	unsigned char d_unused[134];
	__le16 d_npartitions;
	unsigned char d_unused2[8];
	bsd_partition d_partitions[BSD_MAXPARTITIONS];
};
static_assert(offsetof(bsd_disklabel, d_npartitions) == 138 && offsetof(bsd_disklabel, d_partitions) == 148 &&
	      sizeof(bsd_disklabel) <= 512);

// A Solaris x86 table of contents, in sector 1 of its partition: slices relative to it.
struct [[gnu::packed]] solaris_x86_slice {
	__le16 s_tag;
	__le16 s_flag;
	__le32 s_start;
	__le32 s_size;
};
static_assert(sizeof(solaris_x86_slice) == 12);

struct [[gnu::packed]] solaris_x86_vtoc {
	unsigned char v_unused[12];
	__le32 v_sanity;
	__le32 v_version;
	unsigned char v_unused2[10];
	__le16 v_nparts;
	unsigned char v_unused3[40];
	solaris_x86_slice v_slice[SOLARIS_X86_NUMSLICE];
};
static_assert(offsetof(solaris_x86_vtoc, v_sanity) == 12 && offsetof(solaris_x86_vtoc, v_version) == 16 &&
	      offsetof(solaris_x86_vtoc, v_nparts) == 30 && offsetof(solaris_x86_vtoc, v_slice) == 72 &&
	      sizeof(solaris_x86_vtoc) <= 512);

// A UnixWare label, in sector 29 of its partition: slice 0 is the whole disk.
struct [[gnu::packed]] unixware_slice {
	__le16 s_label;  // 0: unused
	__le16 s_flags;
	__le32 start_sect;
	__le32 nr_sects;
};
static_assert(sizeof(unixware_slice) == 12);

struct [[gnu::packed]] unixware_disklabel {
	unsigned char d_unused[4];
	__le32 d_magic;
	unsigned char d_unused2[148];
	__le32 v_magic;
	unsigned char d_unused3[56];
	unixware_slice v_slice[UNIXWARE_NUMSLICE];
};
static_assert(offsetof(unixware_disklabel, d_magic) == 4 && offsetof(unixware_disklabel, v_magic) == 156 &&
	      offsetof(unixware_disklabel, v_slice) == 216 && sizeof(unixware_disklabel) <= 512);

// The table begins at byte 446, and four 16-byte entries end at 510, just where the signature
// starts.
const partition *table_of(const unsigned char *data) { return (const partition *)(data + MSDOS_TABLE_OFFSET); }

// FAT boot sectors end in the same two bytes, so a match does not prove that a table is present.
// msdos_partition tests further before using the entries.
bool msdos_magic_present(const unsigned char *data) { return data[510] == 0x55 && data[511] == 0xaa; }

bool is_extended_partition(const partition &p)
{
	return p.sys_ind == DOS_EXTENDED_PARTITION || p.sys_ind == WIN98_EXTENDED_PARTITION ||
	       p.sys_ind == LINUX_EXTENDED_PARTITION;
}

// Logical block size in 512-byte sectors.
u64 sector_factor(block_device *bdev)
{
	// Table entries count logical blocks, while the readers work in 512-byte sectors. With
	// 4096-byte blocks the factor is 8, so block 100 is sector 800. A block size under 512 would
	// divide to 0 and wipe out every start and size, hence the fallback to 1.
	unsigned int size = part_dev_block_size(bdev) / 512;
	return size ? size : 1;
}

// Needs the four leading bytes, no Linux or extended entry, and the LVM mark in sector 7. The
// entry types can veto because the leading bytes lie outside the table and may survive
// repartitioning.
bool aix_magic_present(parsed_partitions *, block_device *bdev, const unsigned char *data)
{
	if (!(data[0] == 0xc9 && data[1] == 0xc2 && data[2] == 0xd4 && data[3] == 0xc1))
		return false;
	for (int slot = 0; slot < 4; slot++) {
		const partition &p = table_of(data)[slot];
		if (p.sys_ind == LINUX_SWAP_PARTITION || p.sys_ind == LINUX_DATA_PARTITION ||
		    p.sys_ind == LINUX_RAID_PARTITION || p.sys_ind == LINUX_LVM_PARTITION ||
		    is_extended_partition(p))
			return false;
	}
	Sector sect;
	// If sector 7 cannot be read, the answer is false and the disk is still tried as a PC table.
	// The caller's sector 0 stays mapped throughout.
	const unsigned char *d = read_dev_sector(bdev, 7, &sect);
	bool ret = false;
	if (d) {
		ret = d[0] == '_' && d[1] == 'L' && d[2] == 'V' && d[3] == 'M';
		put_dev_sector(sect);
	}
	return ret;
}

// Accepts 0xf0 and 0xf8 to 0xff; 0xf1 to 0xf7 are refused.
bool fat_valid_media(unsigned char media) { return media == 0xf0 || media >= 0xf8; }

// A FAT boot sector: a disk holding a file system without a table.
bool fat_valid_boot_sector(const unsigned char *data)
{
	const fat_boot_sector *fb = (const fat_boot_sector *)data;
	return le16_to_cpu(fb->reserved) && fb->fats && fat_valid_media(fb->media);
}

// Walks the chain one record at a time. Data entries are relative to the record that holds them,
// links to first_sector. With factor 1 and first_sector 1000, a link start of 500 leads to the
// record at 1500, and a data entry there with start 63 begins at 1563.
void parse_extended(parsed_partitions *state, block_device *bdev, u64 first_sector, u64 first_size)
{
	u64 factor = sector_factor(bdev);
	u64 this_sector = first_sector, this_size = first_size;
	int loopct = 0;
	for (;;) {
		if (++loopct > MAX_LINKS_WITHOUT_DATA)
			return;
		// A limit of 5 or less leaves no room for logical partitions, and the walk ends before
		// reading anything.
		if (state->next >= state->limit)
			return;
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, this_sector, &sect);
		if (!data)
			return;
		// A record without the signature ends the chain; partitions already added stay.
		if (!msdos_magic_present(data)) {
			put_dev_sector(sect);
			return;
		}
		const partition *table = table_of(data);
		for (int i = 0; i < 4; i++) {
			const partition &p = table[i];
			if (!p.nr_sects || is_extended_partition(p))
				continue;
			// Entries 3 and 4 may hold garbage: only take them when they lie inside both
			// this record's extent and the first extended partition.
			u64 offs = (u64)le32_to_cpu(p.start_sect) * factor;
			// Widened before multiplying, since a 32-bit count times a factor of 8 can exceed 32
			// bits.
			u64 size = (u64)le32_to_cpu(p.nr_sects) * factor;
			u64 next = this_sector + offs;
			if (i >= 2) {
				// In a record of 1000 sectors, an entry at offset 900 with size 200 would end at
				// 1100 and is dropped.
				if (offs + size > this_size)
					continue;
				if (next < first_sector)
					continue;
				if (next + size > first_sector + first_size)
					continue;
			}
			// state->next moves on only after the RAID flag is set, so the flag lands on the slot
			// just filled.
			put_partition(state, state->next, next, size);
			if (p.sys_ind == LINUX_RAID_PARTITION && state->next < state->limit)
				state->parts[state->next].flags = ADDPART_FLAG_RAID;
			// Progress restarts the count. A loop through records that do hold data is stopped by
			// state->limit instead.
			loopct = 0;
			if (++state->next >= state->limit) {
				put_dev_sector(sect);
				return;
			}
		}
		// The link to the next record is relative to the first extended partition.
		const partition *link = nullptr;
		// Only the first link is followed, so the records form a list and not a tree.
		for (int i = 0; i < 4 && !link; i++) {
			if (table[i].nr_sects && is_extended_partition(table[i]))
				link = &table[i];
		}
		if (!link) {
			put_dev_sector(sect);
			return;
		}
		// link points into the mapped sector, so both values must be taken before put_dev_sector.
		this_sector = first_sector + (u64)le32_to_cpu(link->start_sect) * factor;
		this_size = (u64)le32_to_cpu(link->nr_sects) * factor;
		put_dev_sector(sect);
	}
}

// Shared body of the three BSD parsers. offset and size describe the parent in 512-byte sectors;
// origin is its slot number and only appears in the log.
void parse_bsd(parsed_partitions *state, block_device *bdev, u64 offset, u64 size, int origin,
	       const char *flavour, int max_partitions)
{
	Sector sect;
	const bsd_disklabel *l = (const bsd_disklabel *)read_dev_sector(bdev, offset + 1, &sect);
	if (!l)
		return;
	if (le32_to_cpu(l->d_magic) != BSD_DISKMAGIC) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <%s:", state->name, origin, flavour);
	const int claimed = le16_to_cpu(l->d_npartitions);
	// The count comes from the disk and must not index past the array. A claim of 20 reads 16
	// slices and logs 4 as ignored.
	const int npart = claimed < max_partitions ? claimed : max_partitions;
	for (int i = 0; i < npart; i++) {
		if (state->next >= state->limit)
			break;
		const bsd_partition &p = l->d_partitions[i];
		if (!p.p_fstype)
			continue;
		u64 bsd_start = le32_to_cpu(p.p_offset), bsd_size = le32_to_cpu(p.p_size);
		if (offset == bsd_start && size == bsd_size)
			continue;  // the whole parent partition
		// A slice must lie wholly inside its parent. For a parent at 1000 with size 5000, a slice
		// at 5500 of size 1000 ends at 6500, past 6000, and is skipped. The 64-bit sums cannot
		// wrap here.
		if (offset > bsd_start || offset + size < bsd_start + bsd_size) {
			printk("bad subpartition - ignored\n");
			continue;
		}
		put_partition(state, state->next++, bsd_start, bsd_size);
	}
	put_dev_sector(sect);
	if (claimed > max_partitions)
		printk(" (ignored %d more)", claimed - max_partitions);
	printk(" >\n");
}

void parse_freebsd(parsed_partitions *state, block_device *bdev, u64 offset, u64 size, int origin)
{
	parse_bsd(state, bdev, offset, size, origin, "bsd", BSD_MAXPARTITIONS);
}

void parse_netbsd(parsed_partitions *state, block_device *bdev, u64 offset, u64 size, int origin)
{
	parse_bsd(state, bdev, offset, size, origin, "netbsd", BSD_MAXPARTITIONS);
}

void parse_openbsd(parsed_partitions *state, block_device *bdev, u64 offset, u64 size, int origin)
{
	parse_bsd(state, bdev, offset, size, origin, "openbsd", BSD_MAXPARTITIONS);
}

// Starts are relative, so the parent's offset is added: slice start 100 in a partition at 2048
// becomes sector 2148.
void parse_solaris_x86(parsed_partitions *state, block_device *bdev, u64 offset, u64, int origin)
{
	Sector sect;
	const solaris_x86_vtoc *v = (const solaris_x86_vtoc *)read_dev_sector(bdev, offset + 1, &sect);
	if (!v)
		return;
	if (le32_to_cpu(v->v_sanity) != SOLARIS_X86_VTOC_SANE) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <solaris:", state->name, origin);
	u32 version = le32_to_cpu(v->v_version);
	// The log heading is already out by now, so this message carries its own closing bracket.
	if (version != 1) {
		printk("  cannot handle version %d vtoc>\n", (int)version);
		put_dev_sector(sect);
		return;
	}
	// v_nparts picks one of two table sizes and is not used as an exact count: 5 scans 8 entries,
	// 12 scans 16. Larger claims also stop at 16, the array's length.
	int max_nparts = le16_to_cpu(v->v_nparts) <= 8 ? 8 : SOLARIS_X86_NUMSLICE;
	for (int i = 0; i < max_nparts && state->next < state->limit; i++) {
		const solaris_x86_slice &s = v->v_slice[i];
		u32 start = le32_to_cpu(s.s_start), length = le32_to_cpu(s.s_size);
		if (!length)
			continue;
		printk(" [s%d]", i);
		put_partition(state, state->next++, (u64)start + offset, length);
	}
	put_dev_sector(sect);
	printk(" >\n");
}

// Both magic words must match before any slice is used. Slice starts are passed on without adding
// offset.
void parse_unixware(parsed_partitions *state, block_device *bdev, u64 offset, u64, int origin)
{
	Sector sect;
	const unixware_disklabel *l = (const unixware_disklabel *)read_dev_sector(bdev, offset + 29, &sect);
	if (!l)
		return;
	if (le32_to_cpu(l->d_magic) != UNIXWARE_DISKMAGIC || le32_to_cpu(l->v_magic) != UNIXWARE_DISKMAGIC2) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <unixware:", state->name, origin);
	// Begins at 1 to leave out the whole-disk slice.
	for (int i = 1; i < UNIXWARE_NUMSLICE && state->next < state->limit; i++) {
		const unixware_slice &s = l->v_slice[i];
		if (le16_to_cpu(s.s_label))
			put_partition(state, state->next++, le32_to_cpu(s.start_sect), le32_to_cpu(s.nr_sects));
	}
	put_dev_sector(sect);
	printk(" >\n");
}

void parse_minix(parsed_partitions *state, block_device *bdev, u64 offset, u64, int origin)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, offset, &sect);
	if (!data)
		return;
	const partition *table = table_of(data);
	// The signature may belong to an ordinary boot sector, so the first entry must also have the
	// Minix type before the rest are considered.
	if (msdos_magic_present(data) && table[0].sys_ind == MINIX_PARTITION) {
		printk(" %s%d: <minix:", state->name, origin);
		for (int i = 0; i < MINIX_NR_SUBPARTITIONS; i++) {
			if (state->next >= state->limit)
				break;
			const partition &p = table[i];
			if (p.sys_ind == MINIX_PARTITION)
				put_partition(state, state->next++, le32_to_cpu(p.start_sect), le32_to_cpu(p.nr_sects));
		}
		printk(" >\n");
	}
	put_dev_sector(sect);
}

// The two u64 arguments of parse are the parent's start and size in 512-byte sectors; the int is
// its primary slot.
struct subtype {
	unsigned char type;
	void (*parse)(parsed_partitions *, block_device *, u64, u64, int);
};

// A primary type with no row here gets no nested scan. Both Solaris codes lead to the same parser.
const subtype subtypes[] = {
	{FREEBSD_PARTITION, parse_freebsd},
	{NETBSD_PARTITION, parse_netbsd},
	{OPENBSD_PARTITION, parse_openbsd},
	{MINIX_PARTITION, parse_minix},
	{UNIXWARE_PARTITION, parse_unixware},
	{SOLARIS_X86_PARTITION, parse_solaris_x86},
	{NEW_SOLARIS_X86_PARTITION, parse_solaris_x86},
};

}  // namespace

// Returns -1 if sector 0 cannot be read, 0 if the disk is not recognised as this format, and 1 if
// it is, even when no partition was added.
extern "C" int msdos_partition(parsed_partitions *state, block_device *bdev)
{
	u64 factor = sector_factor(bdev);
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data)
		return -1;
	if (!msdos_magic_present(data)) {
		put_dev_sector(sect);
		return 0;
	}
	if (aix_magic_present(state, bdev, data)) {
		put_dev_sector(sect);
		printk(" [AIX]");
		return 0;
	}
	const partition *table = table_of(data);
	// Boot indicators other than 0 and 0x80: a boot sector, not a table.
	for (int slot = 0; slot < 4; slot++) {
		unsigned char ind = table[slot].boot_ind;
		if (ind && ind != 0x80) {
			// In a FAT boot sector these bytes are not entries, so a bad indicator is expected.
			// Returning 1 claims the disk with no partitions.
			if (slot == 0 && fat_valid_boot_sector(data)) {
				printk("\n");
				put_dev_sector(sect);
				return 1;
			}
			put_dev_sector(sect);
			return 0;
		}
	}
	for (int slot = 0; slot < 4; slot++) {
		// This type in any slot marks a disk described by a GPT, so the table is declined and its
		// placeholder entry is not registered.
		if (table[slot].sys_ind == EFI_PMBR_OSTYPE_EFI_GPT) {
			put_dev_sector(sect);
			return 0;
		}
	}
	// Both passes need the entries while the parsers read other sectors. The copy lets sector 0 be
	// released once, here, so later paths need not do it.
	partition entries[4];
	memcpy(entries, table, sizeof(entries));
	put_dev_sector(sect);

	state->next = 5;
	for (int slot = 1; slot <= 4; slot++) {
		const partition &p = entries[slot - 1];
		u64 start = (u64)le32_to_cpu(p.start_sect) * factor;
		u64 size = (u64)le32_to_cpu(p.nr_sects) * factor;
		if (!size)
			continue;
		if (is_extended_partition(p)) {
			// A stub over the record itself, big enough for a boot loader to find.
			u64 n = factor > 2 ? factor : 2;
			// The stub is 2 sectors at factor 1 and 8 at factor 8, but never longer than the
			// partition itself.
			put_partition(state, slot, start, size < n ? size : n);
			printk(" <");
			parse_extended(state, bdev, start, size);
			printk(" >");
			continue;
		}
		put_partition(state, slot, start, size);
		if (p.sys_ind == LINUX_RAID_PARTITION && slot < state->limit)
			state->parts[slot].flags = ADDPART_FLAG_RAID;
		if (p.sys_ind == DM6_PARTITION)
			printk("[DM]");
		if (p.sys_ind == EZD_PARTITION)
			printk("[EZD]");
	}
	printk("\n");

	// Nested labels wait until every logical partition has its number. If slot 1 is BSD and slot 2
	// holds logical partitions 5 and 6, the slices start at 7; in a single pass they would take 5
	// and push the logical ones up.
	for (int slot = 1; slot <= 4; slot++) {
		const partition &p = entries[slot - 1];
		if (!p.nr_sects)
			continue;
		for (const subtype &st : subtypes) {
			if (st.type == p.sys_ind) {
				st.parse(state, bdev, (u64)le32_to_cpu(p.start_sect) * factor,
					 (u64)le32_to_cpu(p.nr_sects) * factor, slot);
				break;
			}
		}
	}
	return 1;
}
