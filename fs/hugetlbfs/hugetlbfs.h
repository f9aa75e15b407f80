// What the hugetlbfs files share: the per-mount limits and the per-inode record.
#pragma once

#include <quorv/fs.h>
#include <quorv/hugetlb.h>
#include <quorv/spinlock.h>

constexpr unsigned long HUGETLBFS_MAGIC = 0x958458f6;

extern "C" {
struct hugetlbfs_sb_info {
	long max_blocks;   // huge pages; -1: no limit (then nothing is counted)
	long free_blocks;
	long max_inodes;   // -1: no limit
	long free_inodes;
	spinlock_t stat_lock;
	hstate *hstate;
};

struct hugetlbfs_inode_info {
	inode vfs_inode;
};

extern const file_operations hugetlbfs_file_operations;
}

inline hugetlbfs_sb_info *HUGETLBFS_SB(super_block *sb) { return static_cast<hugetlbfs_sb_info *>(sb->s_fs_info); }
inline hugetlbfs_inode_info *HUGETLBFS_I(inode *ino) { return container_of(ino, hugetlbfs_inode_info, vfs_inode); }
