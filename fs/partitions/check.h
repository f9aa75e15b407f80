// What the partition-table readers share: the scan's result record, the sector reader and the
// little- and big-endian field readers. Readers read the disk only through read_dev_sector and
// learn its size only through part_dev_bytes, so that nothing they are handed can make them
// read past it.
#pragma once

#include <quorv/byteorder.h>
#include <quorv/genhd.h>
#include <quorv/types.h>

struct page;

extern "C" {

// One slot of the scan's result.
struct parsed_partition {
	u64 from;
	u64 size;  // 0: unused
	int flags;  // ADDPART_FLAG_*
};

struct parsed_partitions {
	char name[BDEVNAME_SIZE];
	parsed_partition parts[DISK_PART_LIMIT];
	int next;
	int limit;
};

#define ADDPART_FLAG_NONE 0
#define ADDPART_FLAG_RAID 1
#define ADDPART_FLAG_WHOLEDISK 2

// A sector handed out by read_dev_sector: the page that holds it, released by put_dev_sector.
struct Sector {
	page *v;
};

// The 512 bytes of sector n, or none (past the end of the device, or an I/O error).
unsigned char *read_dev_sector(block_device *bdev, u64 n, Sector *p);
void put_dev_sector(Sector p);
// The device's size in bytes and its logical block size.
u64 part_dev_bytes(block_device *bdev);
unsigned int part_dev_block_size(block_device *bdev);
// The device's name for messages ("sda", "mmcblk0p1"); returns buf (BDEVNAME_SIZE bytes).
const char *part_dev_name(block_device *bdev, char *buf);

// An MS-DOS table entry as on the disk: four of them at byte 0x1be of a table sector (the
// master boot record, an extended boot record, a protective record).
struct [[gnu::packed]] partition {
	unsigned char boot_ind;  // 0x80: active, 0x00 otherwise
	unsigned char head;  // the start in cylinders, heads and sectors: unused
	unsigned char sector;
	unsigned char cyl;
	unsigned char sys_ind;  // the type
	unsigned char end_head;
	unsigned char end_sector;
	unsigned char end_cyl;
	__le32 start_sect;
	__le32 nr_sects;
};
static_assert(sizeof(partition) == 16);

// Stores partition n (when below the limit) and prints " <name><n>".
void put_partition(parsed_partitions *p, int n, u64 from, u64 size);

extern int warn_no_part;
extern int force_gpt;

// The readers, in probe order. Each answers 1 (recognised, state filled), 0 (not its format)
// or -1 (the disk could not be read).
int adfspart_check_ICS(parsed_partitions *state, block_device *bdev);
int efi_partition(parsed_partitions *state, block_device *bdev);
int sgi_partition(parsed_partitions *state, block_device *bdev);
int ldm_partition(parsed_partitions *state, block_device *bdev);
int msdos_partition(parsed_partitions *state, block_device *bdev);
int osf_partition(parsed_partitions *state, block_device *bdev);
int sun_partition(parsed_partitions *state, block_device *bdev);
int amiga_partition(parsed_partitions *state, block_device *bdev);
int atari_partition(parsed_partitions *state, block_device *bdev);
int mac_partition(parsed_partitions *state, block_device *bdev);
int ultrix_partition(parsed_partitions *state, block_device *bdev);
int karma_partition(parsed_partitions *state, block_device *bdev);

// Runs the readers over a disk whose state the caller prepared (name, limit): the scan's
// probe loop. Returns 1 with the state filled, 0 when no reader knew the disk, or the
// error of a reader that could not read it.
int partition_probe(parsed_partitions *state, block_device *bdev);
// Prepares a state for the disk (name with its trailing digit rule, limit) and probes it:
// the state (caller frees with kfree), none for an unknown table, or an error pointer.
parsed_partitions *check_partition(gendisk *hd, block_device *bdev);
// Fits slot n of a scan to a disk of capacity sectors before it is added: false (with a
// warning) when it starts at or past the end, else true, cut to the end with a warning when it
// runs past it.
bool partition_fit(parsed_partitions *state, int n, u64 capacity, const char *disk);
}

// Fields of on-disk records, which need not be aligned.
inline u16 part_le16(const unsigned char *p) { return (u16)(p[0] | p[1] << 8); }
inline u32 part_le32(const unsigned char *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}
inline u64 part_le64(const unsigned char *p) { return (u64)part_le32(p) | (u64)part_le32(p + 4) << 32; }
inline u16 part_be16(const unsigned char *p) { return (u16)(p[0] << 8 | p[1]); }
inline u32 part_be32(const unsigned char *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3];
}
inline u64 part_be64(const unsigned char *p) { return (u64)part_be32(p) << 32 | (u64)part_be32(p + 4); }
