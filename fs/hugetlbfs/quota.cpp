// What the pool code asks of a hugetlbfs file without reaching the file system's code: its page
// size, whether a file is huge at all (a hugetlbfs file, or a huge shared-memory attachment,
// which shares its segment's dentry), and the mount's block quota.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/hugetlb.h>
#include <quorv/spinlock.h>

#include "hugetlbfs.h"

extern "C" {

bool is_file_hugepages(file *f)
{
	inode *ino = f->f_path.dentry ? f->f_path.dentry->d_inode : nullptr;
	return ino && ino->i_sb->s_magic == HUGETLBFS_MAGIC;
}

hstate *hstate_inode(inode *ino) { return HUGETLBFS_SB(ino->i_sb)->hstate; }

int hugetlb_get_quota(address_space *mapping, long delta)
{
	hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(mapping->host->i_sb);
	int ret = 0;
	if (sbinfo->free_blocks > -1) {
		spin_lock(&sbinfo->stat_lock);
		if (sbinfo->free_blocks - delta >= 0)
			sbinfo->free_blocks -= delta;
		else
			ret = -ENOMEM;
		spin_unlock(&sbinfo->stat_lock);
	}
	return ret;
}

void hugetlb_put_quota(address_space *mapping, long delta)
{
	hugetlbfs_sb_info *sbinfo = HUGETLBFS_SB(mapping->host->i_sb);
	if (sbinfo->free_blocks > -1) {
		spin_lock(&sbinfo->stat_lock);
		sbinfo->free_blocks += delta;
		spin_unlock(&sbinfo->stat_lock);
	}
}

}  // extern "C"
