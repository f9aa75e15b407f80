// vm.drop_caches: empties the clean page cache of every mounted instance and shrinks the slab
// caches on request.
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/pagemap.h>
#include <quorv/rwsem.h>
#include <quorv/shrinker.h>
#include <quorv/spinlock.h>
#include <quorv/sysctl.h>

extern "C" {
int sysctl_drop_caches;
}

namespace {

void drop_pagecache_sb(super_block *sb)
{
	inode *toput_inode = nullptr;
	spin_lock(&inode_lock);
	for (inode *inode : list_entries(&sb->s_inodes, &inode::i_sb_list)) {
		if (inode->i_state & (I_FREEING | I_CLEAR | I_WILL_FREE | I_NEW))
			continue;
		if (inode->i_mapping->nrpages == 0)
			continue;
		__iget(inode);
		spin_unlock(&inode_lock);
		invalidate_mapping_pages(inode->i_mapping, 0, (pgoff_t)-1);
		// The previous inode goes only now: this one keeps our place in the list.
		iput(toput_inode);
		toput_inode = inode;
		spin_lock(&inode_lock);
	}
	spin_unlock(&inode_lock);
	iput(toput_inode);
}

void drop_pagecache(void)
{
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		sb->s_count++;
		spin_unlock(&sb_lock);
		down_read(&sb->s_umount);
		if (sb->s_root)
			drop_pagecache_sb(sb);
		up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb))
			goto restart;
	}
	spin_unlock(&sb_lock);
}

void drop_slab(void)
{
	unsigned long nr_objects;
	do {
		nr_objects = shrink_slab(1000, GFP_KERNEL, 1000);
	} while (nr_objects > 10);
}

}  // namespace

extern "C" int drop_caches_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *length,
					   loff_t *ppos)
{
	(void)proc_dointvec(table, write, buffer, length, ppos);
	if (write) {
		if (sysctl_drop_caches & 1)
			drop_pagecache();
		if (sysctl_drop_caches & 2)
			drop_slab();
	}
	return 0;
}
