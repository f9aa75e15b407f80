// fsync for simple file systems whose data lives in the page cache: the buffers the inode owns
// on a device, then the inode itself. Apart from the library so that its other users need no write-back code.
#include <quorv/buffer_head.h>
#include <quorv/dcache.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/writeback.h>

extern "C" int simple_fsync(file *, dentry *dentry, int datasync)
{
	inode *inode = dentry->d_inode;
	int ret = sync_mapping_buffers(inode->i_mapping);
	if (!(inode->i_state & I_DIRTY))
		return ret;
	if (datasync && !(inode->i_state & I_DIRTY_DATASYNC))
		return ret;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 0;  // the inode only, not its pages
	int err = sync_inode(inode, &wbc);
	return ret ? ret : err;
}
EXPORT_SYMBOL(simple_fsync);
