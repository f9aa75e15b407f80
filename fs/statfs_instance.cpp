// An instance's own statistics, apart from the calls that find it by path: the super-block
// code (ustat) asks for them too.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/statfs.h>
#include <quorv/string.h>

extern "C" {

int vfs_statfs(dentry *dentry, kstatfs *buf)
{
	if (!dentry)
		return -ENODEV;
	super_block *sb = dentry->d_sb;
	if (!sb->s_op || !sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	int retval = sb->s_op->statfs(dentry, buf);
	if (retval == 0 && buf->f_frsize == 0)
		buf->f_frsize = buf->f_bsize;
	return retval;
}

}  // extern "C"
