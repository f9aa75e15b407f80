// Windows dynamic disks: the Logical Disk Manager database at the end of the disk. Its
// partition records that belong to this disk become partitions numbered from 1. Every field
// is read within the bytes actually held, whatever length a record claims.
#include "check.h"

#include <cstdarg>

#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {

constexpr int LDM_DB_SIZE = 2048;
// OFF_PRIV1 is an absolute sector, while the other OFF_ values count from the start of the
// database. With config_start at 10000, the second PRIVHEAD is read from sector 11856 and the VMDB
// from 10017.
constexpr int OFF_PRIV1 = 6;
constexpr int OFF_PRIV2 = 1856;
constexpr int OFF_PRIV3 = 2047;
constexpr int OFF_TOCB[4] = {1, 2, 2045, 2046};
constexpr int OFF_VMDB = 17;
constexpr unsigned char WIN2K_DYNAMIC_PARTITION = 0x42;
constexpr int VBLK_SIZE_HEAD = 16;
constexpr int VBLK_MIN_SIZE = 0x18;  // the header and a record's fixed fields
// Each parser adds its constant to the relative offset its chain of fields ends with, and compares
// the sum with the length stored at 0x14. For a VBLK_DSK4 record whose r_name is 10, that length
// must be 55.
constexpr int VBLK_SIZE_CMP3 = 22, VBLK_SIZE_DSK3 = 12, VBLK_SIZE_DSK4 = 45, VBLK_SIZE_DGR3 = 12,
	      VBLK_SIZE_DGR4 = 44, VBLK_SIZE_PRT3 = 28, VBLK_SIZE_VOL5 = 58;
constexpr unsigned char VBLK_CMP3 = 0x32, VBLK_PRT3 = 0x33, VBLK_DSK3 = 0x34, VBLK_DSK4 = 0x44,
			VBLK_DGR3 = 0x35, VBLK_DGR4 = 0x45, VBLK_VOL5 = 0x51;
// These bits are tested in byte 0x12 of a record. Values repeat because a bit's meaning depends on
// the record type, so a flag may be tested only in the parser of its own type.
constexpr unsigned char VBLK_FLAG_COMP_STRIPE = 0x10, VBLK_FLAG_PART_INDEX = 0x08,
			VBLK_FLAG_DGR3_IDS = 0x08, VBLK_FLAG_DGR4_IDS = 0x08, VBLK_FLAG_VOLU_ID1 = 0x08,
			VBLK_FLAG_VOLU_ID2 = 0x20, VBLK_FLAG_VOLU_SIZE = 0x80, VBLK_FLAG_VOLU_DRIVE = 0x02;

void _ldm_printk(const char *level, const char *function, const char *fmt, ...) __printf(3, 4);
// The text is formatted into a local buffer first, so that level, function name and message go out
// in one printk call. vsnprintf cuts the message at 127 characters.
void _ldm_printk(const char *level, const char *function, const char *fmt, ...)
{
	char buf[128];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk("%s%s(): %s\n", level, function, buf);
}
// These are macros so that __func__ names the function reporting the problem, not the helper.
#define ldm_crit(f, ...) _ldm_printk(KERN_CRIT, __func__, f, ##__VA_ARGS__)
#define ldm_error(f, ...) _ldm_printk(KERN_ERR, __func__, f, ##__VA_ARGS__)
#define ldm_info(f, ...) _ldm_printk(KERN_INFO, __func__, f, ##__VA_ARGS__)

// Positions and sizes are in 512-byte sectors, already in host byte order. The config_ pair
// describes the database itself, and config_start is the base for locating its other structures.
struct privhead {
	u16 ver_major, ver_minor;
	u64 logical_disk_start, logical_disk_size, config_start, config_size;
	unsigned char disk_id[16];
};

// Starts and sizes are in sectors and are checked against config_size. The size of the first
// bitmap also caps the space the VBLK slots may take.
struct tocblock {
	char bitmap1_name[16];
	u64 bitmap1_start, bitmap1_size;
	char bitmap2_name[16];
	u64 bitmap2_start, bitmap2_size;
};

// vblk_size and vblk_offset are in bytes, with the offset counted from the VMDB sector. vblk_size
// * last_vblk_seq gives the byte where the slots end, counted from the same place.
struct vmdb {
	u16 ver_major, ver_minor;
	u32 vblk_size, vblk_offset, last_vblk_seq;
};

// The records of the database, by kind: the partitions become partitions, the rest is kept
// as read.
struct vblk_comp {  // a component of a volume
	char state[16];
	u64 parent_id;
	u8 type;
	u64 children;
	u64 chunksize;  // striped components only
};

struct vblk_dgrp {  // a disk group
	char disk_id[64];
};

struct vblk_disk {
	unsigned char disk_id[16];
	char alt_name[128];
};

struct vblk_part {
	// Relative to the logical disk: logical_disk_start is added when the partition is registered.
	u64 start;
	u64 size;  // sectors
	u64 volume_offset;
	u64 parent_id;
	// Holds the obj_id of a disk record, not its 16-byte GUID.
	u64 disk_id;
	// Stays 0 when the record has no index field. The numbers given to partitions do not come from
	// here.
	u8 partnum;
};

struct vblk_volu {
	char volume_type[16];
	char volume_state[16];
	unsigned char guid[16];
	char drive_hint[4];
	u64 size;
	u8 partition_type;
};

// type tells which union member is valid. A record is one allocation, owned by the ldmdb list that
// its list member links it into.
struct vblk {
	char name[64];
	u64 obj_id;
	u32 sequence;
	u8 flags;
	u8 type;
	union {
		vblk_comp comp;
		vblk_dgrp dgrp;
		vblk_disk disk;
		vblk_part part;
		vblk_volu volu;
	} vblk;
	list_head list;
};

// Gathers one record that is spread over several slots. data points just behind the struct in the
// same allocation, so a single kfree releases both.
struct frag {
	list_head list;
	u32 group;
	u8 num;
	u8 rec;
	u8 map;
	unsigned char *data;
	size_t len;
};

struct ldmdb {
	privhead ph;
	tocblock toc;
	vmdb vm;
	list_head v_dgrp;
	list_head v_disk;
	list_head v_volu;
	list_head v_comp;
	list_head v_part;
};

int hex_val(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// "01234567-89ab-cdef-0123-456789abcdef" to its 16 bytes in string order.
bool ldm_parse_guid(const unsigned char *src, unsigned char *dest)
{
	// The caller must guarantee 36 readable bytes at src, since nothing here checks a length. On
	// failure dest may already be partly written.
	static const int size[] = {4, 2, 2, 2, 6};
	static const int dashes[] = {8, 13, 18, 23};
	for (int i : dashes)
		if (src[i] != '-')
			return false;
	int pos = 0, out = 0;
	// After each group pos stands on a dash, and the outer pos++ steps over it: the first group
	// covers 0 to 7, the dash is at 8 and the next group starts at 9.
	for (int j = 0; j < 5; j++, pos++)
		for (int i = 0; i < size[j]; i++, pos += 2) {
			int hi = hex_val((char)src[pos]), lo = hex_val((char)src[pos + 1]);
			if (hi < 0 || lo < 0)
				return false;
			dest[out++] = (unsigned char)(hi << 4 | lo);
		}
	return true;
}

// Checks one copy only against itself; the real size of the device is compared later by
// ldm_validate_privheads. Fields are stored before they are checked, so *ph is meaningful only
// when the result is true.
bool ldm_parse_privhead(const unsigned char *data, privhead *ph)
{
	if (memcmp(data, "PRIVHEAD", 8)) {
		ldm_error("Cannot find PRIVHEAD structure. LDM database is corrupt. Aborting.");
		return false;
	}
	ph->ver_major = part_be16(data + 0x0c);
	ph->ver_minor = part_be16(data + 0x0e);
	ph->logical_disk_start = part_be64(data + 0x11b);
	ph->logical_disk_size = part_be64(data + 0x123);
	ph->config_start = part_be64(data + 0x12b);
	ph->config_size = part_be64(data + 0x133);
	if (ph->ver_major != 2 || (ph->ver_minor != 11 && ph->ver_minor != 12)) {
		ldm_error("Expected PRIVHEAD version 2.11 or 2.12, got %d.%d. Aborting.", ph->ver_major, ph->ver_minor);
		return false;
	}
	// An unusual size is only reported here, because the caller checks the actual value against
	// the device.
	if (ph->config_size != LDM_DB_SIZE)
		ldm_info("Database is normally %u bytes, it claims to be %llu bytes.", LDM_DB_SIZE,
			 (unsigned long long)ph->config_size);
	// The logical disk must end at or before the database. Comparing the starts first keeps the
	// subtraction from wrapping: with a start of 63 and config_start 1000, the size may be at most
	// 937.
	if (!ph->logical_disk_size || ph->logical_disk_start > ph->config_start ||
	    ph->logical_disk_size > ph->config_start - ph->logical_disk_start) {
		ldm_error("PRIVHEAD disk size doesn't match real disk size");
		return false;
	}
	if (!ldm_parse_guid(data + 0x30, ph->disk_id)) {
		ldm_error("PRIVHEAD contains an invalid GUID.");
		return false;
	}
	return true;
}

// Compares field by field because the struct has padding after the version numbers, whose contents
// are not defined and could make a memcmp of equal headers fail.
bool ldm_compare_privheads(const privhead &a, const privhead &b)
{
	return a.ver_major == b.ver_major && a.ver_minor == b.ver_minor &&
	       a.logical_disk_start == b.logical_disk_start && a.logical_disk_size == b.logical_disk_size &&
	       a.config_start == b.config_start && a.config_size == b.config_size && !memcmp(a.disk_id, b.disk_id, 16);
}

// The primary header must be parsed first, since the positions of both copies are computed from
// its config_start. *ph1 is written only after every check has passed.
bool ldm_validate_privheads(block_device *bdev, privhead *ph1)
{
	privhead ph[3];
	u64 off[3] = {OFF_PRIV1, 0, 0};
	for (int i = 0; i < 3; i++) {
		if (i) {
			// The copies lie in the database: its start plus a fixed offset, never wrapped.
			u64 rel = i == 1 ? OFF_PRIV2 : OFF_PRIV3;
			if (ph[0].config_start > ~0ULL - rel) {
				ldm_crit("Database extends beyond the end of the disk.");
				return false;
			}
			off[i] = ph[0].config_start + rel;
		}
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, off[i], &sect);
		if (!data) {
			ldm_crit("Disk read failed.");
			return false;
		}
		bool ok = ldm_parse_privhead(data, &ph[i]);
		put_dev_sector(sect);
		if (!ok) {
			ldm_error("Cannot find PRIVHEAD %d.", i + 1);
			// A third copy that does not parse is tolerated, and it takes no part in the
			// comparison below. A failed read of any of the three sectors still ends the
			// validation.
			if (i < 2)
				return false;
		}
	}
	u64 num_sects = part_dev_bytes(bdev) >> 9;
	// The size is compared with the room left, so no sum can wrap. On a disk of 1000000 sectors
	// with config_start 998000, only 2000 sectors remain and a size of 2048 is refused. Once this
	// holds, adding the small OFF_ constants to config_start cannot overflow either.
	if (ph[0].config_start > num_sects || ph[0].config_size > num_sects - ph[0].config_start) {
		ldm_crit("Database extends beyond the end of the disk.");
		return false;
	}
	if (ph[0].logical_disk_start > ph[0].config_start ||
	    ph[0].logical_disk_size > ph[0].config_start - ph[0].logical_disk_start) {
		ldm_crit("Disk and database overlap.");
		return false;
	}
	if (!ldm_compare_privheads(ph[0], ph[1])) {
		ldm_crit("Primary and backup PRIVHEADs don't match.");
		return false;
	}
	*ph1 = ph[0];
	return true;
}

bool ldm_parse_tocblock(const unsigned char *data, tocblock *toc)
{
	if (memcmp(data, "TOCBLOCK", 8)) {
		ldm_crit("Cannot find TOCBLOCK, database may be corrupt.");
		return false;
	}
	// Sixteen bytes from 0x24 reach into the start field at 0x2e, so only the text before the
	// first NUL counts. That is why names are compared with strcmp and not as whole arrays.
	memcpy(toc->bitmap1_name, data + 0x24, 16);
	toc->bitmap1_name[15] = '\0';
	toc->bitmap1_start = part_be64(data + 0x2e);
	toc->bitmap1_size = part_be64(data + 0x36);
	if (strcmp(toc->bitmap1_name, "config")) {
		ldm_crit("TOCBLOCK's first bitmap is '%s', should be '%s'.", toc->bitmap1_name, "config");
		return false;
	}
	memcpy(toc->bitmap2_name, data + 0x46, 16);
	toc->bitmap2_name[15] = '\0';
	toc->bitmap2_start = part_be64(data + 0x50);
	toc->bitmap2_size = part_be64(data + 0x58);
	if (strcmp(toc->bitmap2_name, "log")) {
		ldm_crit("TOCBLOCK's second bitmap is '%s', should be '%s'.", toc->bitmap2_name, "log");
		return false;
	}
	return true;
}

bool ldm_compare_tocblocks(const tocblock &a, const tocblock &b)
{
	return a.bitmap1_start == b.bitmap1_start && a.bitmap1_size == b.bitmap1_size &&
	       a.bitmap2_start == b.bitmap2_start && a.bitmap2_size == b.bitmap2_size &&
	       !strcmp(a.bitmap1_name, b.bitmap1_name) && !strcmp(a.bitmap2_name, b.bitmap2_name);
}

// Needs config_size from the validated PRIVHEAD. Copies that are unreadable or malformed are
// skipped and one good copy is enough, but all the good ones must agree.
bool ldm_validate_tocblocks(block_device *bdev, u64 base, ldmdb *ldb)
{
	tocblock tb[4];
	int nr_tbs = 0;
	for (int i = 0; i < 4; i++) {
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, base + OFF_TOCB[i], &sect);
		if (!data) {
			ldm_error("Disk read failed for TOCBLOCK %d.", i);
			continue;
		}
		// The index advances only on success, so a failed parse is overwritten by the next copy
		// and the first nr_tbs elements are all valid.
		if (ldm_parse_tocblock(data, &tb[nr_tbs]))
			nr_tbs++;
		put_dev_sector(sect);
	}
	if (!nr_tbs) {
		ldm_crit("Failed to find a valid TOCBLOCK.");
		return false;
	}
	u64 cs = ldb->ph.config_size;
	// Each bitmap must fit in the database. The start is tested before it is subtracted, so cs -
	// start cannot wrap.
	if (tb[0].bitmap1_start > cs || tb[0].bitmap1_size > cs - tb[0].bitmap1_start ||
	    tb[0].bitmap2_start > cs || tb[0].bitmap2_size > cs - tb[0].bitmap2_start) {
		ldm_crit("The bitmaps are out of range.  Giving up.");
		return false;
	}
	for (int i = 1; i < nr_tbs; i++) {
		if (!ldm_compare_tocblocks(tb[0], tb[i])) {
			ldm_crit("TOCBLOCKs 0 and %d do not match.", i);
			return false;
		}
	}
	ldb->toc = tb[0];
	return true;
}

// Runs after ldm_validate_tocblocks, because the size limit below uses bitmap1_size. Every exit
// after a successful read goes through out, which releases the sector.
bool ldm_validate_vmdb(block_device *bdev, u64 base, ldmdb *ldb)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, base + OFF_VMDB, &sect);
	if (!data) {
		ldm_crit("Disk read failed.");
		return false;
	}
	vmdb *vm = &ldb->vm;
	bool ok = false;
	if (memcmp(data, "VMDB", 4)) {
		ldm_crit("Cannot find the VMDB, database may be corrupt.");
		goto out;
	}
	vm->ver_major = part_be16(data + 0x12);
	vm->ver_minor = part_be16(data + 0x14);
	if (vm->ver_major != 4 || vm->ver_minor != 10) {
		ldm_error("Expected VMDB version %d.%d, got %d.%d. Aborting.", 4, 10, vm->ver_major, vm->ver_minor);
		goto out;
	}
	vm->vblk_size = part_be32(data + 0x08);
	vm->vblk_offset = part_be32(data + 0x0c);
	vm->last_vblk_seq = part_be32(data + 0x04);
	if (part_be16(data + 0x10) != 1) {
		ldm_crit("Database is not in a consistent state.  Aborting.");
		goto out;
	}
	if (vm->vblk_offset != 512)
		ldm_info("VBLKs start at offset 0x%04x.", vm->vblk_offset);
	// A slot must hold the header and the record's fixed fields, and lie in one sector.
	if (vm->vblk_size < VBLK_MIN_SIZE || vm->vblk_size > 512) {
		ldm_crit("VBLK size %u is not usable.  Database is corrupt.  Aborting.", vm->vblk_size);
		goto out;
	}
	// With 128-byte slots and last_vblk_seq 8192 the records need 1048576 bytes, so the bitmap
	// must have at least 2048 sectors. The second condition refuses sizes whose product with 512
	// would wrap and make the first comparison meaningless.
	if ((u64)vm->vblk_size * vm->last_vblk_seq > ldb->toc.bitmap1_size * 512 ||
	    ldb->toc.bitmap1_size > (~0ULL >> 9)) {
		ldm_crit("VMDB exceeds allowed size specified by TOCBLOCK.  Database is corrupt.  Aborting.");
		goto out;
	}
	ok = true;
out:
	put_dev_sector(sect);
	return ok;
}

// A cheap test that decides whether the disk is examined further. One table entry of the dynamic
// type is enough; its type byte lies at 0x1be + 16 * i + 4, which is 0x1d2 for the second entry.
bool ldm_validate_partition_table(block_device *bdev)
{
	Sector sect;
	const unsigned char *data = read_dev_sector(bdev, 0, &sect);
	if (!data) {
		ldm_crit("Disk read failed.");
		return false;
	}
	bool result = false;
	if (data[510] == 0x55 && data[511] == 0xaa)
		for (int i = 0; i < 4; i++)
			if (data[0x1be + 16 * i + 4] == WIN2K_DYNAMIC_PARTITION)
				result = true;
	put_dev_sector(sect);
	return result;
}

// ---- Records ----

// The offset of the field after the one whose length byte lies at base + offset, or -1.
int ldm_relative(const unsigned char *buffer, int buflen, int base, int offset)
{
	// The result stays relative to the caller's base. With base 0x18, offset 0 and a length byte
	// of 2 it is 3, so the next length byte is at 0x1b. A later link can pass a larger base to
	// step over fixed bytes between two fields.
	base += offset;
	if (!buffer || offset < 0 || base >= buflen) {
		if (!buffer)
			ldm_error("!buffer");
		if (offset < 0)
			ldm_error("offset (%d) < 0", offset);
		if (base >= buflen)
			ldm_error("base (%d) > buflen (%d)", base, buflen);
		return -1;
	}
	// base + buffer[base] is the last byte of the field, which must lie inside the buffer.
	if (base + buffer[base] >= buflen) {
		ldm_error("base (%d) + buffer[base] (%d) >= buflen (%d)", base, buffer[base], buflen);
		return -1;
	}
	return buffer[base] + offset + 1;
}

// The record and the bytes it holds: every read checks against len.
struct rec {
	const unsigned char *b;
	int len;
	// Once a check fails this stays false and has() refuses everything after it, so later reads
	// give 0 or leave dest alone. A parser can therefore read all its fields and test ok once at
	// the end.
	bool ok = true;
	bool has(int off, int n)
	{
		// Written as a subtraction so that a large off cannot overflow. With len 128, an 8-byte
		// read at 120 passes and one at 121 fails.
		if (off < 0 || n < 0 || off > len - n)
			ok = false;
		return ok;
	}
	u64 be64(int off) { return has(off, 8) ? part_be64(b + off) : 0; }
	unsigned char byte(int off) { return has(off, 1) ? b[off] : 0; }
	void bytes(int off, void *dest, int n)
	{
		if (has(off, n))
			memcpy(dest, b + off, n);
	}
};

// A number of 1 to 8 bytes after its length byte.
u64 ldm_get_vnum(rec &r, int off)
{
	if (!r.has(off, 1))
		return 0;
	int length = r.b[off];
	// An illegal length gives 0 but leaves r.ok unchanged, so it does not by itself reject the
	// record.
	if (length < 1 || length > 8) {
		ldm_error("Illegal length %d.", length);
		return 0;
	}
	if (!r.has(off + 1, length))
		return 0;
	u64 v = 0;
	// The most significant byte comes first: length 2 followed by 0x01 0x00 gives 256.
	for (int i = 1; i <= length; i++)
		v = v << 8 | r.b[off + i];
	return v;
}

// A string after its length byte, cut to fit dest with its terminator.
void ldm_get_vstr(rec &r, int off, char *dest, int dest_size)
{
	dest[0] = '\0';
	if (!r.has(off, 1))
		return;
	int length = r.b[off];
	// A 20-byte string for a 16-byte dest is cut to 15 bytes plus the terminator. The range check
	// that follows covers just the bytes that are copied.
	if (length >= dest_size) {
		ldm_error("Truncating string %d -> %d.", length, dest_size - 1);
		length = dest_size - 1;
	}
	if (!r.has(off + 1, length))
		return;
	memcpy(dest, r.b + off + 1, length);
	dest[length] = '\0';
}

// Expects buffer and buflen in the enclosing function and makes it return false on a bad offset.
// The do/while form makes it a single statement, which the unbraced if/else chains in
// ldm_parse_vol5 rely on.
#define LDM_LINK(var, ...)                                                  \
	do {                                                                \
		var = ldm_relative(buffer, buflen, __VA_ARGS__);            \
		if (var < 0) {                                              \
			ldm_error(#var " %d < 0", var);                     \
			return false;                                       \
		}                                                           \
	} while (0)

// Like the parsers after it, this walks the length bytes, checks the stated record length and then
// reads values through rec. Each r_ variable is the offset just past the field it is named after,
// so a field's own value is read at the previous offset: the state string is at r_name, not
// r_vstate.
bool ldm_parse_cmp3(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name, r_vstate, r_child, r_parent, r_stripe, r_cols, len;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	LDM_LINK(r_vstate, 0x18, r_name);
	// The base grows from 0x18 to 0x1d because five fixed bytes, the first of them the type, lie
	// between the state and the child count.
	LDM_LINK(r_child, 0x1d, r_vstate);
	LDM_LINK(r_parent, 0x2d, r_child);
	if (buffer[0x12] & VBLK_FLAG_COMP_STRIPE) {
		LDM_LINK(r_stripe, 0x2e, r_parent);
		LDM_LINK(r_cols, 0x2e, r_stripe);
		len = r_cols;
	} else {
		len = r_parent;
	}
	if (len + VBLK_SIZE_CMP3 != (int)part_be32(buffer + 0x14))
		return false;
	rec r{buffer, buflen};
	vblk_comp *comp = &vb->vblk.comp;
	ldm_get_vstr(r, 0x18 + r_name, comp->state, sizeof(comp->state));
	comp->type = r.byte(0x18 + r_vstate);
	comp->children = ldm_get_vnum(r, 0x1d + r_vstate);
	comp->parent_id = ldm_get_vnum(r, 0x2d + r_child);
	comp->chunksize = (buffer[0x12] & VBLK_FLAG_COMP_STRIPE) ? ldm_get_vnum(r, 0x2e + r_parent) : 0;
	return r.ok;
}

bool ldm_parse_dgr3(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name, r_diskid, r_id1, r_id2, len;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	LDM_LINK(r_diskid, 0x18, r_name);
	// The two optional ids are not kept, but they must be walked for the total length to match.
	if (buffer[0x12] & VBLK_FLAG_DGR3_IDS) {
		LDM_LINK(r_id1, 0x24, r_diskid);
		LDM_LINK(r_id2, 0x24, r_id1);
		len = r_id2;
	} else {
		len = r_diskid;
	}
	if (len + VBLK_SIZE_DGR3 != (int)part_be32(buffer + 0x14))
		return false;
	rec r{buffer, buflen};
	ldm_get_vstr(r, 0x18 + r_name, vb->vblk.dgrp.disk_id, sizeof(vb->vblk.dgrp.disk_id));
	return r.ok;
}

// Stores nothing of its own: the name and object id are taken by ldm_parse_vblk, and this only
// confirms that the layout fits the stated length.
bool ldm_parse_dgr4(const unsigned char *buffer, int buflen, vblk *)
{
	int r_objid, r_name, r_id1, r_id2, len;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	if (buffer[0x12] & VBLK_FLAG_DGR4_IDS) {
		LDM_LINK(r_id1, 0x44, r_name);
		LDM_LINK(r_id2, 0x44, r_id1);
		len = r_id2;
	} else {
		len = r_name;
	}
	return len + VBLK_SIZE_DGR4 == (int)part_be32(buffer + 0x14);
}

bool ldm_parse_dsk3(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name, r_diskid, r_altname;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	LDM_LINK(r_diskid, 0x18, r_name);
	LDM_LINK(r_altname, 0x18, r_diskid);
	if (r_altname + VBLK_SIZE_DSK3 != (int)part_be32(buffer + 0x14))
		return false;
	rec r{buffer, buflen};
	ldm_get_vstr(r, 0x18 + r_diskid, vb->vblk.disk.alt_name, sizeof(vb->vblk.disk.alt_name));
	// The GUID is text here and starts after its length byte, hence 0x19. All 36 characters must
	// be inside the record before ldm_parse_guid may read them.
	if (!r.has(0x19 + r_name, 36))
		return false;
	return r.ok && ldm_parse_guid(buffer + 0x19 + r_name, vb->vblk.disk.disk_id);
}

bool ldm_parse_dsk4(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	if (r_name + VBLK_SIZE_DSK4 != (int)part_be32(buffer + 0x14))
		return false;
	rec r{buffer, buflen};
	// This record type holds the GUID as 16 raw bytes, so no text is parsed.
	r.bytes(0x18 + r_name, vb->vblk.disk.disk_id, 16);
	return r.ok;
}

bool ldm_parse_prt3(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name, r_size, r_parent, r_diskid, r_index, len;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	LDM_LINK(r_size, 0x34, r_name);
	LDM_LINK(r_parent, 0x34, r_size);
	LDM_LINK(r_diskid, 0x34, r_parent);
	if (buffer[0x12] & VBLK_FLAG_PART_INDEX) {
		LDM_LINK(r_index, 0x34, r_diskid);
		len = r_index;
	} else {
		len = r_diskid;
	}
	len += VBLK_SIZE_PRT3;
	// The stated length may exceed the fields walked here, while the component, disk group and
	// disk parsers demand an exact match.
	if (len > (int)part_be32(buffer + 0x14)) {
		ldm_error("len %d > BE32(buffer + 0x14) %d", len, (int)part_be32(buffer + 0x14));
		return false;
	}
	rec r{buffer, buflen};
	vblk_part *part = &vb->vblk.part;
	// start and volume_offset are fixed 8-byte values after the name, at 0x24 and 0x2c. They end
	// at 0x34, which is why the links for the size and the ids use that base.
	part->start = r.be64(0x24 + r_name);
	part->volume_offset = r.be64(0x2c + r_name);
	part->size = ldm_get_vnum(r, 0x34 + r_name);
	part->parent_id = ldm_get_vnum(r, 0x34 + r_size);
	part->disk_id = ldm_get_vnum(r, 0x34 + r_parent);
	// 0x35 skips the length byte of the index field and takes the first byte of its value.
	part->partnum = (buffer[0x12] & VBLK_FLAG_PART_INDEX) ? r.byte(0x35 + r_diskid) : 0;
	return r.ok;
}

bool ldm_parse_vol5(const unsigned char *buffer, int buflen, vblk *vb)
{
	int r_objid, r_name, r_vtype, r_disable_drive_letter, r_child, r_size, r_id1, r_id2, r_size2, r_drive,
		len;
	LDM_LINK(r_objid, 0x18, 0);
	LDM_LINK(r_name, 0x18, r_objid);
	LDM_LINK(r_vtype, 0x18, r_name);
	LDM_LINK(r_disable_drive_letter, 0x18, r_vtype);
	LDM_LINK(r_child, 0x2d, r_disable_drive_letter);
	LDM_LINK(r_size, 0x3d, r_child);
	// An absent optional field passes the previous offset on unchanged, so the next link starts in
	// the right place for every combination of flags.
	if (buffer[0x12] & VBLK_FLAG_VOLU_ID1)
		LDM_LINK(r_id1, 0x52, r_size);
	else
		r_id1 = r_size;
	if (buffer[0x12] & VBLK_FLAG_VOLU_ID2)
		LDM_LINK(r_id2, 0x52, r_id1);
	else
		r_id2 = r_id1;
	if (buffer[0x12] & VBLK_FLAG_VOLU_SIZE)
		LDM_LINK(r_size2, 0x52, r_id2);
	else
		r_size2 = r_id2;
	if (buffer[0x12] & VBLK_FLAG_VOLU_DRIVE)
		LDM_LINK(r_drive, 0x52, r_size2);
	else
		r_drive = r_size2;
	len = r_drive + VBLK_SIZE_VOL5;
	if (len > (int)part_be32(buffer + 0x14))
		return false;
	rec r{buffer, buflen};
	vblk_volu *volu = &vb->vblk.volu;
	ldm_get_vstr(r, 0x18 + r_name, volu->volume_type, sizeof(volu->volume_type));
	// The state is a fixed 16-byte field without a length byte, and no terminator is added, so it
	// must not be used as a C string.
	r.bytes(0x18 + r_disable_drive_letter, volu->volume_state, sizeof(volu->volume_state));
	volu->size = ldm_get_vnum(r, 0x3d + r_child);
	volu->partition_type = r.byte(0x41 + r_size);
	r.bytes(0x42 + r_size, volu->guid, sizeof(volu->guid));
	if (buffer[0x12] & VBLK_FLAG_VOLU_DRIVE)
		ldm_get_vstr(r, 0x52 + r_size, volu->drive_hint, sizeof(volu->drive_hint));
	return r.ok;
}

bool ldm_parse_vblk(const unsigned char *buf, int len, vblk *vb)
{
	// Success proves that len is greater than 0x18, so the fixed header bytes can be read directly
	// below, as can the length at 0x14 in the type parsers.
	int r_objid = ldm_relative(buf, len, 0x18, 0);
	if (r_objid < 0) {
		ldm_error("VBLK header is corrupt.");
		return false;
	}
	vb->sequence = part_be32(buf + 0x04);
	vb->flags = buf[0x12];
	vb->type = buf[0x13];
	rec r{buf, len};
	vb->obj_id = ldm_get_vnum(r, 0x18);
	ldm_get_vstr(r, 0x18 + r_objid, vb->name, sizeof(vb->name));
	bool result = false;
	// A type not listed leaves result false, which fails the record and with it the reading of the
	// whole database.
	switch (vb->type) {
	case VBLK_CMP3: result = ldm_parse_cmp3(buf, len, vb); break;
	case VBLK_DSK3: result = ldm_parse_dsk3(buf, len, vb); break;
	case VBLK_DSK4: result = ldm_parse_dsk4(buf, len, vb); break;
	case VBLK_DGR3: result = ldm_parse_dgr3(buf, len, vb); break;
	case VBLK_DGR4: result = ldm_parse_dgr4(buf, len, vb); break;
	case VBLK_PRT3: result = ldm_parse_prt3(buf, len, vb); break;
	case VBLK_VOL5: result = ldm_parse_vol5(buf, len, vb); break;
	}
	if (!result || !r.ok)
		ldm_error("Failed to parse VBLK 0x%llx (type: 0x%02x).", (unsigned long long)vb->obj_id, vb->type);
	return result && r.ok;
}

// The record is linked only after it has parsed completely; from then on the list owns it. data is
// not kept, since the parsers copy what they need, so the caller may release its buffer.
bool ldm_ldmdb_add(const unsigned char *data, int len, ldmdb *ldb)
{
	vblk *vb = (vblk *)kzalloc(sizeof(*vb), GFP_KERNEL);
	if (!vb) {
		ldm_crit("Out of memory.");
		return false;
	}
	if (!ldm_parse_vblk(data, len, vb)) {
		kfree(vb);
		return false;
	}
	switch (vb->type) {
	case VBLK_DGR3:
	case VBLK_DGR4:
		list_add(&vb->list, &ldb->v_dgrp);
		break;
	case VBLK_DSK3:
	case VBLK_DSK4:
		list_add(&vb->list, &ldb->v_disk);
		break;
	case VBLK_VOL5:
		list_add(&vb->list, &ldb->v_volu);
		break;
	case VBLK_CMP3:
		list_add(&vb->list, &ldb->v_comp);
		break;
	case VBLK_PRT3: {
		// Each disk's partitions in the order of their start.
		vblk *v;
		// The new record goes in front of the first one of the same disk with a larger start: with
		// 100 and 300 present, 200 lands before 300. Equal starts keep their order of arrival.
		// This order later decides the partition numbers.
		list_for_each_entry(v, &ldb->v_part, list) {
			if (v->vblk.part.disk_id == vb->vblk.part.disk_id && v->vblk.part.start > vb->vblk.part.start) {
				list_add_tail(&vb->list, &v->list);
				return true;
			}
		}
		list_add_tail(&vb->list, &ldb->v_part);
		break;
	}
	}
	return true;
}

// Parts may arrive in any order. The first one seen of a group creates its buffer, and on a later
// error the group stays on the list for ldm_frag_free to release.
bool ldm_frag_add(const unsigned char *data, int size, list_head *frags)
{
	u32 group = part_be32(data + 0x08);
	int rec = part_be16(data + 0x0c);
	int num = part_be16(data + 0x0e);
	if (num < 1 || num > 4) {
		ldm_error("A VBLK claims to have %d parts.", num);
		return false;
	}
	frag *f = nullptr, *it;
	list_for_each_entry(it, frags, list) {
		if (it->group == group) {
			f = it;
			break;
		}
	}
	if (!f) {
		// Room for one header and num payloads: three 128-byte slots give 16 + 3 * 112 = 352
		// bytes.
		size_t len = VBLK_SIZE_HEAD + (size_t)num * (size - VBLK_SIZE_HEAD);
		f = (frag *)kzalloc(sizeof(*f) + len, GFP_KERNEL);
		if (!f) {
			ldm_crit("Out of memory.");
			return false;
		}
		f->group = group;
		f->num = (u8)num;
		f->rec = (u8)rec;
		// Bits for parts that do not exist start out set, so a complete group always reads 0xff.
		// With num 3 the map starts at 0xf8, and parts 0, 1 and 2 fill in the low bits.
		f->map = (u8)(0xff << num);
		f->data = (unsigned char *)(f + 1);
		f->len = len;
		list_add_tail(&f->list, frags);
	}
	// Tested against the count that sized the buffer, not the one in this slot, and before rec is
	// used as a shift or an offset.
	if (rec >= f->num) {
		ldm_error("REC value (%d) exceeds NUM value (%d)", rec, f->num);
		return false;
	}
	if (f->map & (1 << rec)) {
		ldm_error("Duplicate VBLK, part %d.", rec);
		// num is at most 4, so bit 7 was preset and no part can set it again. Clearing it keeps
		// the group from ever counting as complete.
		f->map &= 0x7f;
		return false;
	}
	f->map |= (u8)(1 << rec);
	// The header is taken from part 0 alone; the other parts contribute just the bytes after
	// theirs.
	if (!rec)
		memcpy(f->data, data, VBLK_SIZE_HEAD);
	memcpy(f->data + VBLK_SIZE_HEAD + rec * (size - VBLK_SIZE_HEAD), data + VBLK_SIZE_HEAD,
	       size - VBLK_SIZE_HEAD);
	return true;
}

// Records from groups handed over before a failure remain in ldb, where the caller's cleanup
// releases them.
bool ldm_frag_commit(list_head *frags, ldmdb *ldb)
{
	frag *f;
	list_for_each_entry(f, frags, list) {
		if (f->map != 0xff) {
			ldm_error("VBLK group %d is incomplete (0x%02x).", (int)f->group, f->map);
			return false;
		}
		// The record is the bytes assembled, not the parts times the slot size.
		if (!ldm_ldmdb_add(f->data, (int)f->len, ldb))
			return false;
	}
	return true;
}

void ldm_frag_free(list_head *frags)
{
	while (!list_empty(frags)) {
		frag *f = list_first_entry(frags, frag, list);
		list_del(&f->list);
		kfree(f);
	}
}

bool ldm_get_vblks(block_device *bdev, u64 base, ldmdb *ldb)
{
	// With 128-byte slots, vblk_offset 512 and last_vblk_seq 16, there are 4 slots per sector,
	// skip is 1 and finish is 4, so sectors 1 to 3 after the VMDB are read. The size was limited
	// to 24 to 512 bytes, so perbuf is at least 1.
	int size = (int)ldb->vm.vblk_size;
	int perbuf = 512 / size;
	u64 skip = ldb->vm.vblk_offset >> 9;
	u64 finish = ((u64)size * ldb->vm.last_vblk_seq) >> 9;
	LIST_HEAD(frags);
	bool result = false;
	for (u64 s = skip; s < finish; s++) {
		Sector sect;
		const unsigned char *data = read_dev_sector(bdev, base + OFF_VMDB + s, &sect);
		if (!data) {
			ldm_crit("Disk read failed.");
			goto out;
		}
		for (int v = 0; v < perbuf; v++, data += size) {
			if (memcmp(data, "VBLK", 4)) {
				ldm_error("Expected to find a VBLK.");
				put_dev_sector(sect);
				goto out;
			}
			// A slot that claims 0 parts is passed over, one with a single part is a whole record,
			// and anything more is collected as a fragment.
			int recs = part_be16(data + 0x0e);
			if (recs == 1) {
				if (!ldm_ldmdb_add(data, size, ldb)) {
					put_dev_sector(sect);
					goto out;
				}
			} else if (recs > 1) {
				if (!ldm_frag_add(data, size, &frags)) {
					put_dev_sector(sect);
					goto out;
				}
			}
		}
		put_dev_sector(sect);
	}
	// The parts of a group can lie in different sectors, so groups are turned into records only
	// after the last sector is read.
	result = ldm_frag_commit(&frags, ldb);
out:
	ldm_frag_free(&frags);
	return result;
}

void ldm_free_vblks(list_head *lh)
{
	while (!list_empty(lh)) {
		vblk *v = list_first_entry(lh, vblk, list);
		list_del(&v->list);
		kfree(v);
	}
}

// Finds this disk's record by the GUID from the PRIVHEAD, then selects partitions by that record's
// obj_id. Partitions of other disks in the database are skipped without using up a number.
bool ldm_create_data_partitions(parsed_partitions *pp, const ldmdb *ldb)
{
	const vblk *disk = nullptr, *v;
	list_for_each_entry(v, &ldb->v_disk, list) {
		if (!memcmp(v->vblk.disk.disk_id, ldb->ph.disk_id, 16)) {
			disk = v;
			break;
		}
	}
	if (!disk) {
		ldm_crit("Can't find the ID of this disk in the database.");
		return false;
	}
	printk(" [LDM]");
	int part_num = 1;
	list_for_each_entry(v, &ldb->v_part, list) {
		if (v->vblk.part.disk_id != disk->obj_id)
			continue;
		// With logical_disk_start 63 and a record start of 2048, the partition begins at sector
		// 2111.
		put_partition(pp, part_num, ldb->ph.logical_disk_start + v->vblk.part.start, v->vblk.part.size);
		part_num++;
	}
	printk("\n");
	return true;
}

}  // namespace

// Returns 0 when the partition table shows no dynamic disk, 1 when partitions were registered from
// the database, and -1 on a failure after the first test. The validation order matters, as each
// step uses values that the one before it has checked.
extern "C" int ldm_partition(parsed_partitions *pp, block_device *bdev)
{
	if (!ldm_validate_partition_table(bdev))
		return 0;
	ldmdb *ldb = (ldmdb *)kzalloc(sizeof(*ldb), GFP_KERNEL);
	if (!ldb) {
		ldm_crit("Out of memory.");
		return -1;
	}
	list_head *const lists[] = {&ldb->v_dgrp, &ldb->v_disk, &ldb->v_volu, &ldb->v_comp, &ldb->v_part};
	// Zeroed memory is not an empty list. The heads are set up before validation because the
	// cleanup loop walks all five even when nothing was read.
	for (list_head *lh : lists)
		INIT_LIST_HEAD(lh);
	int result = -1;
	if (ldm_validate_privheads(bdev, &ldb->ph)) {
		u64 base = ldb->ph.config_start;
		if (ldm_validate_tocblocks(bdev, base, ldb) && ldm_validate_vmdb(bdev, base, ldb)) {
			if (!ldm_get_vblks(bdev, base, ldb))
				ldm_crit("Failed to read the VBLKs from the database.");
			else
				result = ldm_create_data_partitions(pp, ldb) ? 1 : -1;
		}
	}
	// The list heads live inside ldb, so the records must be freed before it.
	for (list_head *lh : lists)
		ldm_free_vblks(lh);
	kfree(ldb);
	return result;
}
