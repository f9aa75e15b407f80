// File status: the common in-kernel attribute record filled from an inode, and an inode's
// space count in 512-byte blocks.
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/spinlock.h>

extern "C" {

void generic_fillattr(inode *inode, kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->size = i_size_read(inode);
	stat->blocks = inode->i_blocks;
	stat->blksize = 1UL << inode->i_blkbits;
}

// For callers that already hold i_lock.
void __inode_add_bytes(inode *inode, loff_t bytes)
{
	inode->i_blocks += (u64)(bytes >> 9);
	bytes &= 511;
	inode->i_bytes = (unsigned short)(inode->i_bytes + bytes);
	if (inode->i_bytes >= 512) {
		inode->i_blocks++;
		inode->i_bytes -= 512;
	}
}

void inode_add_bytes(inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	__inode_add_bytes(inode, bytes);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_add_bytes);

void inode_sub_bytes(inode *inode, loff_t bytes)
{
	spin_lock(&inode->i_lock);
	inode->i_blocks -= (u64)(bytes >> 9);
	bytes &= 511;
	if (inode->i_bytes < bytes) {
		inode->i_blocks--;
		inode->i_bytes += 512;
	}
	inode->i_bytes = (unsigned short)(inode->i_bytes - bytes);
	spin_unlock(&inode->i_lock);
}
EXPORT_SYMBOL(inode_sub_bytes);

loff_t inode_get_bytes(inode *inode)
{
	spin_lock(&inode->i_lock);
	loff_t ret = (loff_t)((inode->i_blocks << 9) + inode->i_bytes);
	spin_unlock(&inode->i_lock);
	return ret;
}

void inode_set_bytes(inode *inode, loff_t bytes)
{
	// The caller serialises against other changes of the count.
	inode->i_blocks = (u64)(bytes >> 9);
	inode->i_bytes = (unsigned short)(bytes & 511);
}
EXPORT_SYMBOL(inode_set_bytes);

}
