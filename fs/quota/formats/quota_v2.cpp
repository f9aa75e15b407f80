// Format 2 (revision 0), as the quota tools write it for "vfsv0": 1024-byte blocks; block 0
// holds the magic and version and at byte 8 the information; a four-level radix tree on the
// id's bytes, most significant first, starts at block 1, each tree block 256 little-endian
// block numbers; the last level points at data blocks of 21 records of 48 bytes after a 16-byte
// header. Blocks no longer used are chained from the information's free-block head; data blocks
// with free records are chained, both ways, from its free-entry head.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/quota.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

#include "quota_formats.h"

namespace {

constexpr u32 V2_MAGICS[MAXQUOTAS] = {0xd9c01f11, 0xd9c01927};
constexpr unsigned int BLKSIZE = 1024;
constexpr unsigned int BLKSIZE_BITS = 10;
constexpr unsigned int TREE_ROOT = 1;
constexpr int TREE_DEPTH = 4;
constexpr unsigned int REFS_PER_BLOCK = BLKSIZE / sizeof(u32);

struct [[gnu::packed]] v2_disk_dqheader {
	u32 dqh_magic;
	u32 dqh_version;
};

struct [[gnu::packed]] v2_disk_dqinfo {
	u32 dqi_bgrace;
	u32 dqi_igrace;
	u32 dqi_flags;
	u32 dqi_blocks;
	u32 dqi_free_blk;
	u32 dqi_free_entry;
};

struct [[gnu::packed]] v2_disk_dqdbheader {
	u32 dqdh_next_free;
	u32 dqdh_prev_free;
	u16 dqdh_entries;
	u16 dqdh_pad1;
	u32 dqdh_pad2;
};

struct [[gnu::packed]] v2r0_disk_dqblk {
	u32 dqb_id;
	u32 dqb_ihardlimit;
	u32 dqb_isoftlimit;
	u32 dqb_curinodes;
	u32 dqb_bhardlimit;
	u32 dqb_bsoftlimit;
	u64 dqb_curspace;
	u64 dqb_btime;
	u64 dqb_itime;
};
static_assert(sizeof(v2_disk_dqinfo) == 24);
static_assert(sizeof(v2_disk_dqdbheader) == 16);
static_assert(sizeof(v2r0_disk_dqblk) == 48);

constexpr unsigned int INFO_OFF = sizeof(v2_disk_dqheader);
constexpr unsigned int ENTRIES = (BLKSIZE - sizeof(v2_disk_dqdbheader)) / sizeof(v2r0_disk_dqblk);

// The file's allocation state, kept beside the information while the file is on.
struct v2_mem_info {
	u32 blocks;
	u32 free_blk;
	u32 free_entry;
};

v2_mem_info *priv(super_block *sb, int type)
{
	return static_cast<v2_mem_info *>(sb_dqinfo(sb, type)->dqi_priv);
}

struct qfile {
	super_block *sb;
	int type;
	v2_mem_info *mi;
};

// Whole blocks; a block past the end of the file reads as zeros.
int read_blk(const qfile &f, u32 blk, char *buf)
{
	memset(buf, 0, BLKSIZE);
	ssize_t n = f.sb->s_op->quota_read(f.sb, f.type, buf, BLKSIZE, loff_t(blk) << BLKSIZE_BITS);
	return n < 0 ? int(n) : 0;
}

int write_blk(const qfile &f, u32 blk, const char *buf)
{
	ssize_t n = f.sb->s_op->quota_write(f.sb, f.type, buf, BLKSIZE, loff_t(blk) << BLKSIZE_BITS);
	if (n == BLKSIZE)
		return 0;
	return n < 0 ? int(n) : -ENOSPC;
}

// A block number a tree or list may hold: never the header block, never past the file.
bool valid_blk(const qfile &f, u32 blk) { return blk >= TREE_ROOT && blk < f.mi->blocks; }

v2_disk_dqdbheader *dbhead(char *buf) { return reinterpret_cast<v2_disk_dqdbheader *>(buf); }
v2r0_disk_dqblk *dbentry(char *buf, unsigned int i)
{
	return reinterpret_cast<v2r0_disk_dqblk *>(buf + sizeof(v2_disk_dqdbheader)) + i;
}
u32 *refs(char *buf) { return reinterpret_cast<u32 *>(buf); }

bool entry_unused(const v2r0_disk_dqblk *d)
{
	static const v2r0_disk_dqblk zero = {};
	return !memcmp(d, &zero, sizeof(zero));
}

unsigned int tree_index(qid_t id, int depth) { return (id >> ((TREE_DEPTH - 1 - depth) * 8)) & 0xff; }

char *alloc_blk_buf() { return static_cast<char *>(kmalloc(BLKSIZE, GFP_NOFS)); }

void mark_dirty_info(const qfile &f) { mark_info_dirty(f.sb, f.type); }

// A block for a tree level or for records: the first on the free list, else a new one at the
// end of the file. It comes back zeroed.
int get_free_blk(const qfile &f, char *buf, u32 *blk)
{
	if (f.mi->free_blk) {
		if (!valid_blk(f, f.mi->free_blk))
			return -EIO;
		*blk = f.mi->free_blk;
		int ret = read_blk(f, *blk, buf);
		if (ret)
			return ret;
		f.mi->free_blk = dbhead(buf)->dqdh_next_free;
	} else {
		memset(buf, 0, BLKSIZE);
		int ret = write_blk(f, f.mi->blocks, buf);
		if (ret)
			return ret;
		*blk = f.mi->blocks++;
	}
	memset(buf, 0, BLKSIZE);
	mark_dirty_info(f);
	return 0;
}

int put_free_blk(const qfile &f, char *buf, u32 blk)
{
	memset(buf, 0, BLKSIZE);
	dbhead(buf)->dqdh_next_free = f.mi->free_blk;
	f.mi->free_blk = blk;
	mark_dirty_info(f);
	return write_blk(f, blk, buf);
}

int set_list_link(const qfile &f, u32 blk, bool prev_field, u32 value)
{
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	int ret = valid_blk(f, blk) ? read_blk(f, blk, buf) : -EIO;
	if (!ret) {
		if (prev_field)
			dbhead(buf)->dqdh_prev_free = value;
		else
			dbhead(buf)->dqdh_next_free = value;
		ret = write_blk(f, blk, buf);
	}
	kfree(buf);
	return ret;
}

// The data block in buf leaves the free-entry list; its header is written by the caller.
int remove_free_entry(const qfile &f, char *buf, u32 blk)
{
	v2_disk_dqdbheader *h = dbhead(buf);
	int ret = 0;
	if (h->dqdh_next_free)
		ret = set_list_link(f, h->dqdh_next_free, true, h->dqdh_prev_free);
	if (!ret && h->dqdh_prev_free)
		ret = set_list_link(f, h->dqdh_prev_free, false, h->dqdh_next_free);
	else if (!ret && f.mi->free_entry == blk) {
		f.mi->free_entry = h->dqdh_next_free;
		mark_dirty_info(f);
	}
	h->dqdh_next_free = h->dqdh_prev_free = 0;
	return ret;
}

int insert_free_entry(const qfile &f, char *buf, u32 blk)
{
	v2_disk_dqdbheader *h = dbhead(buf);
	h->dqdh_next_free = f.mi->free_entry;
	h->dqdh_prev_free = 0;
	if (f.mi->free_entry) {
		int ret = set_list_link(f, f.mi->free_entry, true, blk);
		if (ret)
			return ret;
	}
	f.mi->free_entry = blk;
	mark_dirty_info(f);
	return 0;
}

// A free record slot: in the first block of the free-entry list, else in a new block.
int find_free_entry(const qfile &f, dquot *dq, u32 *blk)
{
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	int ret;
	if (f.mi->free_entry) {
		*blk = f.mi->free_entry;
		ret = valid_blk(f, *blk) ? read_blk(f, *blk, buf) : -EIO;
	} else {
		ret = get_free_blk(f, buf, blk);
		if (!ret)
			ret = insert_free_entry(f, buf, *blk);
	}
	v2_disk_dqdbheader *h = dbhead(buf);
	if (!ret && h->dqdh_entries >= ENTRIES)
		ret = -EIO;
	unsigned int i = 0;
	if (!ret) {
		while (i < ENTRIES && !entry_unused(dbentry(buf, i)))
			i++;
		if (i == ENTRIES)
			ret = -EIO;
	}
	if (!ret && ++h->dqdh_entries == ENTRIES)
		ret = remove_free_entry(f, buf, *blk);
	if (!ret) {
		// The slot is taken until the record is written over it.
		dbentry(buf, i)->dqb_itime = 1;
		ret = write_blk(f, *blk, buf);
	}
	if (!ret)
		dq->dq_off = (loff_t(*blk) << BLKSIZE_BITS) + sizeof(v2_disk_dqdbheader) +
			     i * sizeof(v2r0_disk_dqblk);
	kfree(buf);
	return ret;
}

int insert_tree(const qfile &f, dquot *dq, u32 *ref, int depth)
{
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	int ret = 0;
	bool fresh = false;
	if (!*ref) {
		ret = get_free_blk(f, buf, ref);
		fresh = true;
	} else {
		ret = valid_blk(f, *ref) ? read_blk(f, *ref, buf) : -EIO;
	}
	if (!ret) {
		u32 *slot = &refs(buf)[tree_index(dq->dq_id, depth)];
		u32 before = *slot;
		if (depth == TREE_DEPTH - 1)
			ret = before ? -EIO : find_free_entry(f, dq, slot);
		else
			ret = insert_tree(f, dq, slot, depth + 1);
		if (!ret && (fresh || *slot != before))
			ret = write_blk(f, *ref, buf);
	}
	kfree(buf);
	return ret;
}

// The record's place: 0 when the id has none.
int find_dqentry(const qfile &f, qid_t id, loff_t *off)
{
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	u32 blk = TREE_ROOT;
	int ret = 0;
	*off = 0;
	for (int depth = 0; depth < TREE_DEPTH && !ret; depth++) {
		ret = valid_blk(f, blk) ? read_blk(f, blk, buf) : -EIO;
		if (!ret)
			blk = refs(buf)[tree_index(id, depth)];
		if (!blk)
			goto out;
	}
	if (!ret)
		ret = valid_blk(f, blk) ? read_blk(f, blk, buf) : -EIO;
	for (unsigned int i = 0; !ret && i < ENTRIES; i++) {
		v2r0_disk_dqblk *d = dbentry(buf, i);
		if (d->dqb_id == id && !entry_unused(d)) {
			*off = (loff_t(blk) << BLKSIZE_BITS) + sizeof(v2_disk_dqdbheader) + i * sizeof(*d);
			goto out;
		}
	}
	if (!ret)
		ret = -EIO;  // the tree points at a block without the record
out:
	kfree(buf);
	return ret;
}

// Frees the record's slot; a data block left empty goes to the free-block list.
int free_dqentry(const qfile &f, dquot *dq, u32 blk)
{
	if ((dq->dq_off >> BLKSIZE_BITS) != blk)
		return -EIO;
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	int ret = read_blk(f, blk, buf);
	v2_disk_dqdbheader *h = dbhead(buf);
	if (!ret && !h->dqdh_entries)
		ret = -EIO;
	if (!ret) {
		bool was_full = h->dqdh_entries == ENTRIES;
		if (--h->dqdh_entries == 0) {
			if (!was_full)
				ret = remove_free_entry(f, buf, blk);
			if (!ret)
				ret = put_free_blk(f, buf, blk);
		} else {
			unsigned int i = unsigned(dq->dq_off & (BLKSIZE - 1)) - sizeof(v2_disk_dqdbheader);
			memset(dbentry(buf, i / sizeof(v2r0_disk_dqblk)), 0, sizeof(v2r0_disk_dqblk));
			if (was_full)
				ret = insert_free_entry(f, buf, blk);
			if (!ret)
				ret = write_blk(f, blk, buf);
		}
	}
	dq->dq_off = 0;
	kfree(buf);
	return ret;
}

bool block_empty(char *buf)
{
	for (unsigned int i = 0; i < REFS_PER_BLOCK; i++)
		if (refs(buf)[i])
			return false;
	return true;
}

int remove_tree(const qfile &f, dquot *dq, u32 *ref, int depth)
{
	if (!valid_blk(f, *ref))
		return -EIO;
	char *buf = alloc_blk_buf();
	if (!buf)
		return -ENOMEM;
	int ret = read_blk(f, *ref, buf);
	u32 *slot = &refs(buf)[tree_index(dq->dq_id, depth)];
	if (!ret && !*slot)
		ret = -EIO;
	if (!ret) {
		if (depth == TREE_DEPTH - 1)
			ret = free_dqentry(f, dq, *slot);
		else
			ret = remove_tree(f, dq, slot, depth + 1);
	}
	if (!ret && depth == TREE_DEPTH - 1)
		*slot = 0;
	if (!ret) {
		// A tree block left empty is freed, except the root.
		if (*ref != TREE_ROOT && block_empty(buf)) {
			ret = put_free_blk(f, buf, *ref);
			*ref = 0;
		} else {
			ret = write_blk(f, *ref, buf);
		}
	}
	kfree(buf);
	return ret;
}

qfile file_of(dquot *dq) { return {dq->dq_sb, dq->dq_type, priv(dq->dq_sb, dq->dq_type)}; }

int v2_check_quota_file(super_block *sb, int type)
{
	v2_disk_dqheader h;
	ssize_t n = sb->s_op->quota_read(sb, type, reinterpret_cast<char *>(&h), sizeof(h), 0);
	return n == sizeof(h) && h.dqh_magic == V2_MAGICS[type] && h.dqh_version == 0;
}

int v2_read_file_info(super_block *sb, int type)
{
	v2_disk_dqinfo d;
	ssize_t n = sb->s_op->quota_read(sb, type, reinterpret_cast<char *>(&d), sizeof(d), INFO_OFF);
	if (n != sizeof(d))
		return n < 0 ? int(n) : -EIO;
	// The tree's root must exist, and no list may start outside the file.
	if (d.dqi_blocks <= TREE_ROOT || d.dqi_free_blk >= d.dqi_blocks || d.dqi_free_entry >= d.dqi_blocks)
		return -EIO;
	auto *mi = static_cast<v2_mem_info *>(kmalloc(sizeof(v2_mem_info), GFP_NOFS));
	if (!mi)
		return -ENOMEM;
	mi->blocks = d.dqi_blocks;
	mi->free_blk = d.dqi_free_blk;
	mi->free_entry = d.dqi_free_entry;
	mem_dqinfo *info = sb_dqinfo(sb, type);
	kfree(info->dqi_priv);
	info->dqi_priv = mi;
	info->dqi_bgrace = d.dqi_bgrace;
	info->dqi_igrace = d.dqi_igrace;
	info->dqi_flags = (info->dqi_flags & ~0xffffUL) | (d.dqi_flags & 0xffff);
	info->dqi_maxblimit = 0xffffffff;
	info->dqi_maxilimit = 0xffffffff;
	return 0;
}

int v2_write_file_info(super_block *sb, int type)
{
	mem_dqinfo *info = sb_dqinfo(sb, type);
	v2_mem_info *mi = priv(sb, type);
	clear_bit(DQF_INFO_DIRTY_B, &info->dqi_flags);
	v2_disk_dqinfo d = {};
	d.dqi_bgrace = info->dqi_bgrace;
	d.dqi_igrace = info->dqi_igrace;
	d.dqi_flags = u32(info->dqi_flags & 0xffff);
	d.dqi_blocks = mi->blocks;
	d.dqi_free_blk = mi->free_blk;
	d.dqi_free_entry = mi->free_entry;
	ssize_t n = sb->s_op->quota_write(sb, type, reinterpret_cast<const char *>(&d), sizeof(d), INFO_OFF);
	if (n == sizeof(d))
		return 0;
	return n < 0 ? int(n) : -EIO;
}

int v2_free_file_info(super_block *sb, int type)
{
	mem_dqinfo *info = sb_dqinfo(sb, type);
	kfree(info->dqi_priv);
	info->dqi_priv = nullptr;
	return 0;
}

void disk_to_mem(mem_dqblk *m, const v2r0_disk_dqblk *d)
{
	m->dqb_ihardlimit = d->dqb_ihardlimit;
	m->dqb_isoftlimit = d->dqb_isoftlimit;
	m->dqb_curinodes = d->dqb_curinodes;
	m->dqb_bhardlimit = u64(d->dqb_bhardlimit) << BLKSIZE_BITS;
	m->dqb_bsoftlimit = u64(d->dqb_bsoftlimit) << BLKSIZE_BITS;
	m->dqb_curspace = s64(d->dqb_curspace);
	m->dqb_btime = u32(d->dqb_btime);
	// A record of nothing but zeros is stored with an inode grace end of 1, to tell it from
	// a free slot.
	v2r0_disk_dqblk marked = {};
	marked.dqb_itime = 1;
	m->dqb_itime = memcmp(d, &marked, sizeof(marked)) ? u32(d->dqb_itime) : 0;
}

void mem_to_disk(v2r0_disk_dqblk *d, const mem_dqblk *m, qid_t id)
{
	d->dqb_id = id;
	d->dqb_ihardlimit = u32(m->dqb_ihardlimit);
	d->dqb_isoftlimit = u32(m->dqb_isoftlimit);
	d->dqb_curinodes = m->dqb_curinodes <= 0 ? 0 : u32(m->dqb_curinodes);
	d->dqb_bhardlimit = u32((m->dqb_bhardlimit + BLKSIZE - 1) >> BLKSIZE_BITS);
	d->dqb_bsoftlimit = u32((m->dqb_bsoftlimit + BLKSIZE - 1) >> BLKSIZE_BITS);
	d->dqb_curspace = m->dqb_curspace <= 0 ? 0 : u64(m->dqb_curspace);
	d->dqb_btime = m->dqb_btime;
	d->dqb_itime = m->dqb_itime;
	if (entry_unused(d))
		d->dqb_itime = 1;
}

int v2_read_dqblk(dquot *dq)
{
	qfile f = file_of(dq);
	loff_t off;
	int ret = find_dqentry(f, dq->dq_id, &off);
	dq->dq_off = 0;
	memset(&dq->dq_dqb, 0, sizeof(dq->dq_dqb));
	if (ret)
		return ret;
	if (!off) {
		// No record in the file: the entry holds usage only; setting limits writes one.
		set_bit(DQ_FAKE_B, &dq->dq_flags);
		dqstats.reads++;
		return 0;
	}
	v2r0_disk_dqblk d;
	ssize_t n = dq->dq_sb->s_op->quota_read(dq->dq_sb, dq->dq_type, reinterpret_cast<char *>(&d),
						 sizeof(d), off);
	if (n != sizeof(d))
		return n < 0 ? int(n) : -EIO;
	dq->dq_off = off;
	disk_to_mem(&dq->dq_dqb, &d);
	if (!dq->dq_dqb.dqb_bhardlimit && !dq->dq_dqb.dqb_bsoftlimit && !dq->dq_dqb.dqb_ihardlimit &&
	    !dq->dq_dqb.dqb_isoftlimit)
		set_bit(DQ_FAKE_B, &dq->dq_flags);
	dqstats.reads++;
	return 0;
}

int v2_commit_dqblk(dquot *dq)
{
	qfile f = file_of(dq);
	if (!dq->dq_off) {
		u32 root = TREE_ROOT;
		int ret = insert_tree(f, dq, &root, 0);
		if (ret) {
			dq->dq_off = 0;
			return ret;
		}
	}
	v2r0_disk_dqblk d;
	spin_lock(&dq_data_lock);
	mem_to_disk(&d, &dq->dq_dqb, dq->dq_id);
	spin_unlock(&dq_data_lock);
	ssize_t n = dq->dq_sb->s_op->quota_write(dq->dq_sb, dq->dq_type, reinterpret_cast<const char *>(&d),
						  sizeof(d), dq->dq_off);
	dqstats.writes++;
	if (n == sizeof(d))
		return 0;
	return n < 0 ? int(n) : -ENOSPC;
}

// A record with no limits and no usage leaves the file.
int v2_release_dqblk(dquot *dq)
{
	const mem_dqblk *m = &dq->dq_dqb;
	if (!dq->dq_off || !test_bit(DQ_FAKE_B, &dq->dq_flags) || m->dqb_curinodes || m->dqb_curspace)
		return 0;
	qfile f = file_of(dq);
	u32 root = TREE_ROOT;
	return remove_tree(f, dq, &root, 0);
}

}  // namespace

extern "C" {

const quota_format_ops v2_format_ops = {
	.check_quota_file = v2_check_quota_file,
	.read_file_info = v2_read_file_info,
	.write_file_info = v2_write_file_info,
	.free_file_info = v2_free_file_info,
	.read_dqblk = v2_read_dqblk,
	.commit_dqblk = v2_commit_dqblk,
	.release_dqblk = v2_release_dqblk,
};

}
