#pragma once
// What the quota files share inside fs/quota.
#include <quorv/quota.h>
#include <quorv/spinlock_types.h>

extern "C" {

// Lock order: dq_list_lock before dq_state_lock; dq_data_lock guards usage and limits.
extern spinlock_t dq_list_lock;
extern spinlock_t dq_state_lock;

// The record cache, made once at start-up.
void dquot_cache_init(void);
void clear_dquot_dirty(dquot *dq);
void dqgrab_locked(dquot *dq);
int dquot_refs(const dquot *dq);
bool info_dirty(super_block *sb, int type);
void invalidate_dquots(super_block *sb, int type);
void put_quota_format(quota_format_type *fmt);
bool sb_has_quota_suspended(super_block *sb, int type);
void mark_dquot_dirty(dquot *dq);
quota_format_type *find_quota_format_locked(int id);
int shrink_dqcache_memory(int count);
void quota_send_warning(dquot *dq, int warntype);
void quota_netlink_init(void);
extern int flag_print_warnings;

// Under dq_data_lock: the limit checks (QUOTA_OK or NO_QUOTA, a warning left in *warn) and
// the usage changes shared by freeing and moving a file to another owner.
int quota_check_inodes(dquot *dq, u64 count, char *warn);
int quota_check_space(dquot *dq, u64 bytes, bool prealloc, char *warn);
char quota_inode_free_warning(dquot *dq, u64 count);
char quota_space_free_warning(dquot *dq, u64 bytes);
void quota_decr_inodes(dquot *dq, u64 count);
void quota_decr_space(dquot *dq, u64 bytes);
void quota_free_reserved(dquot *dq, u64 bytes);
// Sends each record's warning once per excursion.
void quota_flush_warnings(dquot *const *dqs, const char *warn);

}
