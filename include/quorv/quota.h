/*
 * Splits quota work into two tables hung off the super block: dq_op charges and releases space and
 * inodes, s_qcop carries control calls. The inline wrappers near the end are the entry points for
 * file systems. The charging ones first ask whether any quota is active, then either hand the
 * whole job to dq_op or move only the inode's own byte counts. The hooks answer with QUOTA_OK or
 * NO_QUOTA, which the wrappers turn into 0 or 1. Delayed allocation goes through reserve, then
 * claim or release.
 */
#pragma once
// Disk quota: one record per (instance, type, id), charged as file systems allocate and free.
#include <quorv/fs.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

typedef u32 qid_t;
struct path;

#define USRQUOTA 0
#define GRPQUOTA 1

// quota_info.flags: three bits per type, shifted by 3 * type.
#define DQUOT_USAGE_ENABLED 0x1
#define DQUOT_LIMITS_ENABLED 0x2
#define DQUOT_SUSPENDED 0x4
// Two types with three bits each fill 0x3f, so this flag and the next sit just above and are not
// shifted per type. A third type would collide here: its usage bit would be 0x1 << 6 = 0x40.
#define DQUOT_QUOTA_SYS_FILE 0x40
#define DQUOT_NEGATIVE_USAGE 0x80

#define QUOTA_OK 0
#define NO_QUOTA 1

// dquot.dq_flags bits.
#define DQ_MOD_B 0
// Bit numbers, not masks: DQ_ACTIVE_B stands for 1 << 5 = 0x20.
#define DQ_BLKS_B 1
#define DQ_INODES_B 2
#define DQ_FAKE_B 3
#define DQ_READ_B 4
#define DQ_ACTIVE_B 5
// Bits 6 to 11: which fields the last limits call supplied (6 + the QIF_ bit number).
#define DQ_LASTSET_B 6

// mem_dqinfo.dqi_flags: the info is dirty.
#define DQF_INFO_DIRTY_B 16
// The version-1 format's root-squash flag.
#define QFMT_VFS_OLD 1
#define V1_DQF_RSQUASH 1

// Warning types.
#define QUOTA_NL_NOWARN 0
#define QUOTA_NL_IHARDWARN 1
#define QUOTA_NL_ISOFTLONGWARN 2
#define QUOTA_NL_ISOFTWARN 3
#define QUOTA_NL_BHARDWARN 4
#define QUOTA_NL_BSOFTLONGWARN 5
#define QUOTA_NL_BSOFTWARN 6
#define QUOTA_NL_IHARDBELOW 7
#define QUOTA_NL_ISOFTBELOW 8
#define QUOTA_NL_BHARDBELOW 9
#define QUOTA_NL_BSOFTBELOW 10

// if_dqinfo.dqi_valid and if_dqblk.dqb_valid.
#define IIF_BGRACE 1
#define IIF_IGRACE 2
#define IIF_FLAGS 4
#define IIF_ALL 7
// The bit positions are reused in dquot.dq_flags above DQ_LASTSET_B: QIF_BTIME is bit 4, so it
// lands on bit 6 + 4 = 10. A new bit here needs room there too.
#define QIF_BLIMITS 1
#define QIF_SPACE 2
#define QIF_ILIMITS 4
#define QIF_INODES 8
#define QIF_BTIME 16
#define QIF_ITIME 32
#define QIF_LIMITS (QIF_BLIMITS | QIF_ILIMITS)
#define QIF_USAGE (QIF_SPACE | QIF_INODES)
#define QIF_TIMES (QIF_BTIME | QIF_ITIME)
// The union of the three groups above: 5 + 10 + 48 = 63.
#define QIF_ALL 63
#define QIF_DQBLKSIZE_BITS 10
// 1024 bytes, the unit of the block limits in if_dqblk; dqb_curspace beside them is in plain
// bytes.
#define QIF_DQBLKSIZE (1 << QIF_DQBLKSIZE_BITS)

struct if_dqinfo {
	u64 dqi_bgrace;
	u64 dqi_igrace;
	u32 dqi_flags;
	u32 dqi_valid;
};

// Eight u64 and one u32 make 68 bytes. Without packing, 8-byte alignment of u64 would pad the end
// to 72 and change the layout user programs see.
struct if_dqblk {
	u64 dqb_bhardlimit;
	u64 dqb_bsoftlimit;
	u64 dqb_curspace;
	u64 dqb_ihardlimit;
	u64 dqb_isoftlimit;
	u64 dqb_curinodes;
	u64 dqb_btime;
	u64 dqb_itime;
	u32 dqb_valid;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(if_dqinfo) == 24);
static_assert(sizeof(if_dqblk) == 68);

struct quota_format_type;
struct fs_disk_quota;
struct fs_quota_stat;

struct mem_dqinfo {
	quota_format_type *dqi_format;
	int dqi_fmt_id;
	list_head dqi_dirty_list;
	unsigned long dqi_flags;
	unsigned int dqi_bgrace;
	unsigned int dqi_igrace;
	u64 dqi_maxblimit;
	u64 dqi_maxilimit;
	void *dqi_priv;
};

// The in-memory counterpart of if_dqblk. Expiry times are 32 bits here and 64 there, so they
// narrow on the way in; the usage counts are signed here and unsigned there.
struct mem_dqblk {
	u64 dqb_bhardlimit;
	u64 dqb_bsoftlimit;
	s64 dqb_curspace;
	// Bytes reserved but not yet claimed, kept apart from dqb_curspace; if_dqblk has no separate
	// field for them.
	s64 dqb_rsvspace;
	u64 dqb_ihardlimit;
	u64 dqb_isoftlimit;
	s64 dqb_curinodes;
	u32 dqb_btime;
	u32 dqb_itime;
};

// Identified by dq_sb, dq_type and dq_id together. Each list has its own link, so being hashed, in
// use, free or dirty can be tracked independently.
struct dquot {
	hlist_node dq_hash;
	list_head dq_inuse;
	list_head dq_free;
	list_head dq_dirty;
	mutex dq_lock;
	atomic_t dq_count;
	wait_queue_head_t dq_wait_unused;
	super_block *dq_sb;
	unsigned int dq_id;
	loff_t dq_off;
	unsigned long dq_flags;
	short dq_type;
	mem_dqblk dq_dqb;
};

struct quota_format_ops {
	int (*check_quota_file)(super_block *sb, int type);
	int (*read_file_info)(super_block *sb, int type);
	int (*write_file_info)(super_block *sb, int type);
	int (*free_file_info)(super_block *sb, int type);
	int (*read_dqblk)(dquot *dq);
	int (*commit_dqblk)(dquot *dq);
	int (*release_dqblk)(dquot *dq);
};

// Formats are chained through qf_next inside the struct itself, so a registered one must stay in
// memory until it is unregistered.
struct quota_format_type {
	int qf_fmt_id;
	const quota_format_ops *qf_ops;
	module *qf_owner;
	quota_format_type *qf_next;
};

// The wrappers below call initialize, alloc_space, alloc_inode, free_space, free_inode,
// reserve_space, claim_space and release_rsv without a null test, so a table in use while quota is
// active must supply them.
struct dquot_operations {
	int (*initialize)(inode *ino, int type);
	int (*drop)(inode *ino);
	int (*alloc_space)(inode *ino, u64 bytes, int warn);
	int (*alloc_inode)(const inode *ino, u64 count);
	int (*free_space)(inode *ino, u64 bytes);
	int (*free_inode)(const inode *ino, u64 count);
	int (*transfer)(inode *ino, iattr *attr);
	int (*write_dquot)(dquot *dq);
	dquot *(*alloc_dquot)(super_block *sb, int type);
	void (*destroy_dquot)(dquot *dq);
	int (*acquire_dquot)(dquot *dq);
	int (*release_dquot)(dquot *dq);
	int (*mark_dirty)(dquot *dq);
	int (*write_info)(super_block *sb, int type);
	int (*reserve_space)(inode *ino, u64 bytes, int warn);
	int (*claim_space)(inode *ino, u64 bytes);
	void (*release_rsv)(inode *ino, u64 bytes);
	// Points at the inode's reserved byte count. It matters with quota off as well, because the
	// reservation wrappers then fall back to the inode_*_rsv_space helpers, which work through
	// this hook.
	u64 *(*get_reserved_space)(inode *ino);
	int (*rename)(inode *ino, inode *old_dir, inode *new_dir);
	int (*swap_inode)(inode *ino, inode *tmp);
	void (*shutdown)(super_block *sb);
};

struct quotactl_ops {
	int (*quota_on)(super_block *sb, int type, int format_id, char *name, int remount);
	int (*quota_off)(super_block *sb, int type, int remount);
	int (*quota_sync)(super_block *sb, int type);
	int (*get_info)(super_block *sb, int type, if_dqinfo *ii);
	int (*set_info)(super_block *sb, int type, if_dqinfo *ii);
	int (*get_dqblk)(super_block *sb, int type, qid_t id, if_dqblk *di);
	int (*set_dqblk)(super_block *sb, int type, qid_t id, if_dqblk *di);
	int (*get_xstate)(super_block *sb, fs_quota_stat *st);
	int (*set_xstate)(super_block *sb, unsigned int flags, int op);
	int (*get_xquota)(super_block *sb, int type, qid_t id, fs_disk_quota *d);
	int (*set_xquota)(super_block *sb, int type, qid_t id, fs_disk_quota *d);
	int (*get_quoti)(super_block *sb, int type, qid_t idx, void *buf);
};

struct dqstats {
	int lookups;
	int drops;
	int reads;
	int writes;
	int cache_hits;
	int allocated_dquots;
	int free_dquots;
	int syncs;
};

extern "C" {

// From here on the variable hides the type of the same name, so naming the type again takes
// "struct dqstats". The same holds for dquot_operations below.
extern dqstats dqstats;
// Guards the records' usage and limit fields.
extern spinlock_t dq_data_lock;
extern const dquot_operations dquot_operations;
extern const quotactl_ops vfs_quotactl_ops;

// Several flags can be shifted at once: usage and limits for GRPQUOTA give 0x3 << 3 = 0x18.
inline unsigned int dquot_state_flag(unsigned int flags, int type) { return flags << (3 * type); }

// The type must be a real index; the -1 that initialize and quota_off accept for both types would
// read before the array.
inline mem_dqinfo *sb_dqinfo(super_block *sb, int type) { return sb->s_dquot.info[type]; }

bool sb_has_quota_usage_enabled(super_block *sb, int type);
bool sb_has_quota_limits_enabled(super_block *sb, int type);
bool sb_has_quota_active(super_block *sb, int type);
bool sb_any_quota_active(super_block *sb);

// Takes a reference that the caller gives back with dqput.
dquot *dqget(super_block *sb, unsigned int id, int type);
void dqput(dquot *dq);
dquot *dquot_alloc(super_block *sb, int type);
void dquot_destroy(dquot *dq);
int dquot_acquire(dquot *dq);
int dquot_commit(dquot *dq);
int dquot_release(dquot *dq);
int dquot_mark_dquot_dirty(dquot *dq);
int dquot_commit_info(super_block *sb, int type);
void mark_info_dirty(super_block *sb, int type);
int dquot_scan_active(super_block *sb, int (*fn)(dquot *dq, unsigned long priv),
		      unsigned long priv);
int register_quota_format(quota_format_type *fmt);
void unregister_quota_format(quota_format_type *fmt);
int dquot_init(void);

int dquot_initialize(inode *ino, int type);
int dquot_drop(inode *ino);
void vfs_dq_drop(inode *ino);
int dquot_alloc_space(inode *ino, u64 bytes, int warn);
int dquot_reserve_space(inode *ino, u64 bytes, int warn);
int dquot_alloc_inode(const inode *ino, u64 count);
int dquot_free_space(inode *ino, u64 bytes);
void dquot_release_reserved_space(inode *ino, u64 bytes);
int dquot_claim_space(inode *ino, u64 bytes);
int dquot_free_inode(const inode *ino, u64 count);
int dquot_transfer(inode *ino, iattr *attr);
int vfs_dq_transfer(inode *ino, iattr *attr);

// The file system's per-inode reserved bytes, through its get_reserved_space.
void inode_add_rsv_space(inode *ino, u64 bytes);
void inode_sub_rsv_space(inode *ino, u64 bytes);
void inode_claim_rsv_space(inode *ino, u64 bytes);
u64 inode_get_rsv_space(inode *ino);

// Turning quota on and off, information and limits.
int vfs_quota_on(super_block *sb, int type, int format_id, char *name, int remount);
int vfs_quota_on_path(super_block *sb, int type, int format_id, path *p);
int vfs_quota_on_mount(super_block *sb, char *qf_name, int format_id, int type);
int vfs_quota_enable(inode *ino, int type, int format_id, unsigned int flags);
int vfs_quota_disable(super_block *sb, int type, unsigned int flags);
int vfs_quota_off(super_block *sb, int type, int remount);
int vfs_dq_quota_on_remount(super_block *sb);
int vfs_quota_sync(super_block *sb, int type);
int vfs_get_dqinfo(super_block *sb, int type, if_dqinfo *ii);
int vfs_set_dqinfo(super_block *sb, int type, if_dqinfo *ii);
int vfs_get_dqblk(super_block *sb, int type, qid_t id, if_dqblk *di);
int vfs_set_dqblk(super_block *sb, int type, qid_t id, if_dqblk *di);
int sync_quota_sb(super_block *sb, int type);

inline bool sb_any_quota_loaded(super_block *sb)
{
	return sb_has_quota_usage_enabled(sb, USRQUOTA) || sb_has_quota_usage_enabled(sb, GRPQUOTA);
}

// What a file system calls: without active quota only the inode's own counts move.
inline void vfs_dq_init(inode *ino)
{
	// Inodes marked as exempt from quota never get records attached. The -1 asks for both types.
	if (sb_any_quota_active(ino->i_sb) && !IS_NOQUOTA(ino))
		ino->i_sb->dq_op->initialize(ino, -1);
}

inline int vfs_dq_alloc_space_warn(inode *ino, u64 bytes, int warn)
{
	// An active quota returns here, so the hook must also update the inode's byte count;
	// inode_add_bytes below is reached only without quota.
	if (sb_any_quota_active(ino->i_sb))
		return ino->i_sb->dq_op->alloc_space(ino, bytes, warn) == NO_QUOTA;
	inode_add_bytes(ino, bytes);
	return 0;
}

// Returns 1 when the charge must fail with EDQUOT.
inline int vfs_dq_alloc_space(inode *ino, u64 bytes) { return vfs_dq_alloc_space_warn(ino, bytes, 1); }
// Passes warn as 0, so a speculative allocation can be refused without a message to the user.
inline int vfs_dq_prealloc_space(inode *ino, u64 bytes) { return vfs_dq_alloc_space_warn(ino, bytes, 0); }

// Sets bytes aside before blocks exist for them. Each reservation is later settled by a claim or a
// release; as with preallocation, no warning is requested.
inline int vfs_dq_reserve_space(inode *ino, u64 bytes)
{
	if (sb_any_quota_active(ino->i_sb))
		return ino->i_sb->dq_op->reserve_space(ino, bytes, 0) == NO_QUOTA;
	inode_add_rsv_space(ino, bytes);
	return 0;
}

// Turns reserved bytes into used ones once the blocks are really allocated.
inline int vfs_dq_claim_space(inode *ino, u64 bytes)
{
	if (sb_any_quota_active(ino->i_sb))
		return ino->i_sb->dq_op->claim_space(ino, bytes) == NO_QUOTA;
	inode_claim_rsv_space(ino, bytes);
	return 0;
}

// Gives back a reservation that will not be claimed, undoing vfs_dq_reserve_space.
inline void vfs_dq_release_reservation_space(inode *ino, u64 bytes)
{
	if (sb_any_quota_active(ino->i_sb))
		ino->i_sb->dq_op->release_rsv(ino, bytes);
	else
		inode_sub_rsv_space(ino, bytes);
}

inline int vfs_dq_alloc_inode(inode *ino)
{
	if (sb_any_quota_active(ino->i_sb)) {
		// A new inode has no records attached yet, so they must be in place before the charge, or
		// there would be nothing to charge it to.
		vfs_dq_init(ino);
		return ino->i_sb->dq_op->alloc_inode(ino, 1) == NO_QUOTA;
	}
	return 0;
}

// The hook's result is dropped: giving space back has no failure the caller could act on.
inline void vfs_dq_free_space(inode *ino, u64 bytes)
{
	if (sb_any_quota_active(ino->i_sb))
		ino->i_sb->dq_op->free_space(ino, bytes);
	else
		inode_sub_bytes(ino, bytes);
}

inline void vfs_dq_free_inode(inode *ino)
{
	if (sb_any_quota_active(ino->i_sb))
		ino->i_sb->dq_op->free_inode(ino, 1);
}

// Turns quota off for both types (remount: suspends); 0 when the instance has no control.
inline int vfs_dq_off(super_block *sb, int remount)
{
	// Tests for loaded rather than active quota, and checks both the control table and its
	// quota_off before calling.
	if (sb_any_quota_loaded(sb) && sb->s_qcop && sb->s_qcop->quota_off)
		return sb->s_qcop->quota_off(sb, -1, remount);
	return 0;
}

}
