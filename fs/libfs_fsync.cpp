// fsync for simple file systems whose data lives in the page cache: only the inode itself
// may need writing. Apart from the library so that its other users need no write-back code.
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/writeback.h>

extern "C" int simple_fsync(file *, dentry *dentry, int datasync)
{
	// No buffers are attached to these mappings: there is nothing else to write.
	inode *inode = dentry->d_inode;
	if (!(inode->i_state & I_DIRTY))
		return 0;
	if (datasync && !(inode->i_state & I_DIRTY_DATASYNC))
		return 0;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 0;  // the inode only, not its pages
	return sync_inode(inode, &wbc);
}
