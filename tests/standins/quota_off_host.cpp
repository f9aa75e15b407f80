// Host twin of disk quota: no instance ever turns it on, so no inode holds a record, nothing is
// charged or moved and there is nothing to sync or drop.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/quota.h>

extern "C" {
bool sb_has_quota_usage_enabled(super_block *, int) { return false; }
bool sb_has_quota_limits_enabled(super_block *, int) { return false; }
bool sb_has_quota_active(super_block *, int) { return false; }
bool sb_any_quota_active(super_block *) { return false; }
void vfs_dq_drop(inode *) {}
int vfs_dq_transfer(inode *, iattr *) { return 0; }
int sync_quota_sb(super_block *, int) { return 0; }
int vfs_dq_quota_on_remount(super_block *) { return 0; }
const struct dquot_operations dquot_operations = {};
const quotactl_ops vfs_quotactl_ops = {};
}
