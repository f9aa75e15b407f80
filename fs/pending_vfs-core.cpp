// Services the file-system core calls before their owners exist: inode write-back,
// file-system time and attaching an instance to a mount.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ramfs.h>
#include <quorv/timekeeping.h>

extern "C" {

// Nothing is written back yet; the instance's own hook still hears of the change.
void __mark_inode_dirty(inode *inode, int)
{
	if (inode->i_sb->s_op->dirty_inode)
		inode->i_sb->s_op->dirty_inode(inode);
}

int write_inode_now(inode *, int) { return 0; }

timespec current_fs_time(super_block *sb)
{
	return timespec_trunc(current_kernel_time(), sb->s_time_gran);
}

}
