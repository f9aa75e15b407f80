// The PC partition table: four primary entries in sector 0, chains of extended boot records
// holding the logical partitions (numbered from 5), and the labels of other systems nested in
// primary partitions (BSD, Solaris x86, UnixWare, Minix).
#include "check.h"

#include <quorv/printk.h>
#include <quorv/string.h>

namespace {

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
constexpr int MAX_LINKS_WITHOUT_DATA = 100;

// One 16-byte table entry.
struct dos_entry {
	unsigned char boot_ind;
	unsigned char sys_ind;
	u32 start_sect;
	u32 nr_sects;
};

dos_entry entry_at(const unsigned char *data, int i)
{
	const unsigned char *e = data + MSDOS_TABLE_OFFSET + 16 * i;
	return {e[0], e[4], part_le32(e + 8), part_le32(e + 12)};
}

bool msdos_magic_present(const unsigned char *data) { return data[510] == 0x55 && data[511] == 0xaa; }

bool is_extended_partition(const dos_entry &p)
{
	return p.sys_ind == DOS_EXTENDED_PARTITION || p.sys_ind == WIN98_EXTENDED_PARTITION ||
	       p.sys_ind == LINUX_EXTENDED_PARTITION;
}

// Logical block size in 512-byte sectors.
u64 sector_factor(block_device *bdev)
{
	unsigned int size = part_dev_block_size(bdev) / 512;
	return size ? size : 1;
}

bool aix_magic_present(parsed_partitions *, block_device *bdev, const unsigned char *data)
{
	if (!(data[0] == 0xc9 && data[1] == 0xc2 && data[2] == 0xd4 && data[3] == 0xc1))
		return false;
	for (int slot = 0; slot < 4; slot++) {
		dos_entry p = entry_at(data, slot);
		if (p.sys_ind == LINUX_SWAP_PARTITION || p.sys_ind == LINUX_DATA_PARTITION ||
		    p.sys_ind == LINUX_RAID_PARTITION || p.sys_ind == LINUX_LVM_PARTITION ||
		    is_extended_partition(p))
			return false;
	}
	Sector sect;
	const unsigned char *d = read_dev_sector(bdev, 7, &sect);
	bool ret = false;
	if (d) {
		ret = d[0] == '_' && d[1] == 'L' && d[2] == 'V' && d[3] == 'M';
		put_dev_sector(sect);
	}
	return ret;
}

// A FAT boot sector: a disk holding a file system without a table.
bool fat_valid_boot_sector(const unsigned char *data)
{
	u16 reserved = part_le16(data + 14);
	unsigned char fats = data[16];
	unsigned char media = data[21];
	return reserved && fats && (media == 0xf0 || media >= 0xf8);
}

void parse_extended(parsed_partitions *state, block_device *bdev, u64 first_sector, u64 first_size)
{
	u64 factor = sector_factor(bdev);
	u64 this_sector = first_sector, this_size = first_size;
	int loopct = 0;
	for (;;) {
		if (++loopct > MAX_LINKS_WITHOUT_DATA)
			return;
		if (state->next >= state->limit)
			return;
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, this_sector, &sect);
		if (!data)
			return;
		if (!msdos_magic_present(data)) {
			put_dev_sector(sect);
			return;
		}
		for (int i = 0; i < 4; i++) {
			dos_entry p = entry_at(data, i);
			if (!p.nr_sects || is_extended_partition(p))
				continue;
			// Entries 3 and 4 may hold garbage: only take them when they lie inside both
			// this record's extent and the first extended partition.
			u64 offs = (u64)p.start_sect * factor;
			u64 size = (u64)p.nr_sects * factor;
			u64 next = this_sector + offs;
			if (i >= 2) {
				if (offs + size > this_size)
					continue;
				if (next < first_sector)
					continue;
				if (next + size > first_sector + first_size)
					continue;
			}
			put_partition(state, state->next, next, size);
			if (p.sys_ind == LINUX_RAID_PARTITION && state->next < state->limit)
				state->parts[state->next].flags = ADDPART_FLAG_RAID;
			loopct = 0;
			if (++state->next >= state->limit) {
				put_dev_sector(sect);
				return;
			}
		}
		// The link to the next record is relative to the first extended partition.
		int i;
		dos_entry link{};
		for (i = 0; i < 4; i++) {
			link = entry_at(data, i);
			if (link.nr_sects && is_extended_partition(link))
				break;
		}
		put_dev_sector(sect);
		if (i == 4)
			return;
		this_sector = first_sector + (u64)link.start_sect * factor;
		this_size = (u64)link.nr_sects * factor;
	}
}

void parse_bsd(parsed_partitions *state, block_device *bdev, u64 offset, u64 size, int origin,
	       const char *flavour, int max_partitions)
{
	Sector sect;
	const unsigned char *l = read_dev_sector(bdev, offset + 1, &sect);
	if (!l)
		return;
	if (part_le32(l) != BSD_DISKMAGIC) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <%s:", state->name, origin, flavour);
	int npart = part_le16(l + 138);
	if (npart > max_partitions)
		npart = max_partitions;
	// The label's entries run from byte 148: never past the sector.
	int room = (512 - 148) / 16;
	for (int i = 0; i < npart && i < room; i++) {
		if (state->next >= state->limit)
			break;
		const unsigned char *e = l + 148 + 16 * i;
		u32 p_size = part_le32(e), p_offset = part_le32(e + 4);
		if (!e[12])
			continue;
		u64 bsd_start = p_offset, bsd_size = p_size;
		if (offset == bsd_start && size == bsd_size)
			continue;  // the whole parent partition
		if (offset > bsd_start || offset + size < bsd_start + bsd_size) {
			printk("bad subpartition - ignored\n");
			continue;
		}
		put_partition(state, state->next++, bsd_start, bsd_size);
	}
	int claimed = part_le16(l + 138);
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

void parse_solaris_x86(parsed_partitions *state, block_device *bdev, u64 offset, u64, int origin)
{
	Sector sect;
	const unsigned char *v = read_dev_sector(bdev, offset + 1, &sect);
	if (!v)
		return;
	if (part_le32(v + 12) != SOLARIS_X86_VTOC_SANE) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <solaris:", state->name, origin);
	u32 version = part_le32(v + 16);
	if (version != 1) {
		printk("  cannot handle version %d vtoc>\n", (int)version);
		put_dev_sector(sect);
		return;
	}
	int max_nparts = part_le16(v + 30) <= 8 ? 8 : SOLARIS_X86_NUMSLICE;
	// Sixteen 12-byte slices from byte 72 end at byte 264, inside the sector.
	for (int i = 0; i < max_nparts && state->next < state->limit; i++) {
		const unsigned char *s = v + 72 + 12 * i;
		u32 start = part_le32(s + 4), length = part_le32(s + 8);
		if (!length)
			continue;
		printk(" [s%d]", i);
		put_partition(state, state->next++, (u64)start + offset, length);
	}
	put_dev_sector(sect);
	printk(" >\n");
}

void parse_unixware(parsed_partitions *state, block_device *bdev, u64 offset, u64, int origin)
{
	Sector sect;
	const unsigned char *l = read_dev_sector(bdev, offset + 29, &sect);
	if (!l)
		return;
	if (part_le32(l + 4) != UNIXWARE_DISKMAGIC || part_le32(l + 156) != UNIXWARE_DISKMAGIC2) {
		put_dev_sector(sect);
		return;
	}
	printk(" %s%d: <unixware:", state->name, origin);
	// Slices of 12 bytes from byte 216: sixteen end at byte 408.
	for (int i = 1; i < UNIXWARE_NUMSLICE && state->next < state->limit; i++) {
		const unsigned char *s = l + 216 + 12 * i;
		if (part_le16(s))
			put_partition(state, state->next++, part_le32(s + 4), part_le32(s + 8));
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
	if (msdos_magic_present(data) && entry_at(data, 0).sys_ind == MINIX_PARTITION) {
		printk(" %s%d: <minix:", state->name, origin);
		for (int i = 0; i < MINIX_NR_SUBPARTITIONS; i++) {
			if (state->next >= state->limit)
				break;
			dos_entry p = entry_at(data, i);
			if (p.sys_ind == MINIX_PARTITION)
				put_partition(state, state->next++, p.start_sect, p.nr_sects);
		}
		printk(" >\n");
	}
	put_dev_sector(sect);
}

struct subtype {
	unsigned char type;
	void (*parse)(parsed_partitions *, block_device *, u64, u64, int);
};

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
	// Boot indicators other than 0 and 0x80: a boot sector, not a table.
	for (int slot = 0; slot < 4; slot++) {
		unsigned char ind = entry_at(data, slot).boot_ind;
		if (ind && ind != 0x80) {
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
		if (entry_at(data, slot).sys_ind == EFI_PMBR_OSTYPE_EFI_GPT) {
			put_dev_sector(sect);
			return 0;
		}
	}
	dos_entry entries[4];
	for (int slot = 0; slot < 4; slot++)
		entries[slot] = entry_at(data, slot);
	put_dev_sector(sect);

	state->next = 5;
	for (int slot = 1; slot <= 4; slot++) {
		const dos_entry &p = entries[slot - 1];
		u64 start = (u64)p.start_sect * factor;
		u64 size = (u64)p.nr_sects * factor;
		if (!size)
			continue;
		if (is_extended_partition(p)) {
			// A stub over the record itself, big enough for a boot loader to find.
			u64 n = factor > 2 ? factor : 2;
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

	for (int slot = 1; slot <= 4; slot++) {
		const dos_entry &p = entries[slot - 1];
		if (!p.nr_sects)
			continue;
		for (const subtype &st : subtypes) {
			if (st.type == p.sys_ind) {
				st.parse(state, bdev, (u64)p.start_sect * factor, (u64)p.nr_sects * factor, slot);
				break;
			}
		}
	}
	return 1;
}
