// The bad inode: what an inode becomes when it could not be read; every operation fails.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>

namespace {

// Supplies operation tables whose methods do no work and report failure, and the functions that
// install them on an inode. make_bad_inode swaps both tables in, after which calls made through
// the inode's i_op or i_fop end in these stubs. iget_failed uses it to finish off a new inode that
// is still locked. The stubs keep no state and ignore their arguments, so it does not matter how
// much of the inode was filled in.
loff_t bad_file_llseek(file *, loff_t, int) { return -EIO; }
ssize_t bad_file_read(file *, char *, size_t, loff_t *) { return -EIO; }
ssize_t bad_file_write(file *, const char *, size_t, loff_t *) { return -EIO; }
ssize_t bad_file_aio_read(kiocb *, const iovec *, unsigned long, loff_t) { return -EIO; }
ssize_t bad_file_aio_write(kiocb *, const iovec *, unsigned long, loff_t) { return -EIO; }
int bad_file_readdir(file *, void *, filldir_t) { return -EIO; }
// The result is an event mask, not an errno: -EIO is -5, which read as unsigned would be
// 0xfffffffb and report nearly all events as ready.
unsigned int bad_file_poll(file *, poll_table_struct *) { return 0x8; }  // error condition
int bad_file_ioctl(inode *, file *, unsigned int, unsigned long) { return -EIO; }
long bad_file_unlocked_ioctl(file *, unsigned, unsigned long) { return -EIO; }
long bad_file_compat_ioctl(file *, unsigned int, unsigned long) { return -EIO; }
int bad_file_mmap(file *, vm_area_struct *) { return -EIO; }
int bad_file_open(inode *, file *) { return -EIO; }
int bad_file_flush(file *, files_struct *) { return -EIO; }
int bad_file_release(inode *, file *) { return -EIO; }
int bad_file_fsync(file *, dentry *, int) { return -EIO; }
int bad_file_aio_fsync(kiocb *, int) { return -EIO; }
int bad_file_fasync(int, file *, int) { return -EIO; }
int bad_file_lock(file *, int, file_lock *) { return -EIO; }
ssize_t bad_file_sendpage(file *, page *, int, size_t, loff_t *, int) { return -EIO; }
// The caller expects an address, so the error travels as a value near the top of the address
// range, where error tests such as IS_ERR_VALUE recognise it.
unsigned long bad_file_get_unmapped_area(file *, unsigned long, unsigned long, unsigned long,
					 unsigned long)
{
	return (unsigned long)-EIO;
}
int bad_file_check_flags(int) { return -EIO; }
int bad_file_flock(file *, int, file_lock *) { return -EIO; }
ssize_t bad_file_splice_write(pipe_inode_info *, file *, loff_t *, size_t, unsigned int) { return -EIO; }
ssize_t bad_file_splice_read(file *, loff_t *, pipe_inode_info *, size_t, unsigned int) { return -EIO; }

// Opening an inode that carries this table fails in bad_file_open. The two entries left null have
// no stub.
const file_operations bad_file_ops = {
	.owner = nullptr,
	.llseek = bad_file_llseek,
	.read = bad_file_read,
	.write = bad_file_write,
	.aio_read = bad_file_aio_read,
	.aio_write = bad_file_aio_write,
	.readdir = bad_file_readdir,
	.poll = bad_file_poll,
	.ioctl = bad_file_ioctl,
	.unlocked_ioctl = bad_file_unlocked_ioctl,
	.compat_ioctl = bad_file_compat_ioctl,
	.mmap = bad_file_mmap,
	.open = bad_file_open,
	.flush = bad_file_flush,
	.release = bad_file_release,
	.fsync = bad_file_fsync,
	.aio_fsync = bad_file_aio_fsync,
	.fasync = bad_file_fasync,
	.lock = bad_file_lock,
	.sendpage = bad_file_sendpage,
	.get_unmapped_area = bad_file_get_unmapped_area,
	.check_flags = bad_file_check_flags,
	.flock = bad_file_flock,
	.splice_write = bad_file_splice_write,
	.splice_read = bad_file_splice_read,
	.setlease = nullptr,
	.get_host = nullptr,
};

int bad_inode_create(inode *, dentry *, int, nameidata *) { return -EIO; }
// A null result from lookup would mean that no such name exists, so the failure has to be an error
// pointer.
dentry *bad_inode_lookup(inode *, dentry *, nameidata *) { return ERR_PTR(-EIO); }
int bad_inode_link(dentry *, inode *, dentry *) { return -EIO; }
int bad_inode_unlink(inode *, dentry *) { return -EIO; }
int bad_inode_symlink(inode *, dentry *, const char *) { return -EIO; }
int bad_inode_mkdir(inode *, dentry *, int) { return -EIO; }
int bad_inode_rmdir(inode *, dentry *) { return -EIO; }
int bad_inode_mknod(inode *, dentry *, int, u32) { return -EIO; }
int bad_inode_rename(inode *, dentry *, inode *, dentry *) { return -EIO; }
int bad_inode_readlink(dentry *, char *, int) { return -EIO; }
int bad_inode_permission(inode *, int) { return -EIO; }
int bad_inode_setattr(dentry *, iattr *) { return -EIO; }
int bad_inode_getattr(vfsmount *, dentry *, kstat *) { return -EIO; }
int bad_inode_setxattr(dentry *, const char *, const void *, size_t, int) { return -EIO; }
ssize_t bad_inode_getxattr(dentry *, const char *, void *, size_t) { return -EIO; }
ssize_t bad_inode_listxattr(dentry *, char *, size_t) { return -EIO; }
int bad_inode_removexattr(dentry *, const char *) { return -EIO; }

// The permission stub makes access checks that go through it fail with -EIO whoever asks. Because
// setattr is filled in, notify_change calls the stub and does not fall back to inode_setattr.
const inode_operations bad_inode_ops = {
	.create = bad_inode_create,
	.lookup = bad_inode_lookup,
	.link = bad_inode_link,
	.unlink = bad_inode_unlink,
	.symlink = bad_inode_symlink,
	.mkdir = bad_inode_mkdir,
	.rmdir = bad_inode_rmdir,
	.mknod = bad_inode_mknod,
	.rename = bad_inode_rename,
	.readlink = bad_inode_readlink,
	.permission = bad_inode_permission,
	.setattr = bad_inode_setattr,
	.getattr = bad_inode_getattr,
	.setxattr = bad_inode_setxattr,
	.getxattr = bad_inode_getxattr,
	.listxattr = bad_inode_listxattr,
	.removexattr = bad_inode_removexattr,
};

}  // namespace

extern "C" {

// Can be called on an inode in any stage of filling. It keeps the object and its reference count,
// so the caller still has to drop its own reference.
void make_bad_inode(inode *inode)
{
	// Off the hash, the inode is no longer found by number, so a later lookup can try the read
	// afresh.
	remove_inode_hash(inode);
	// The type may be unset or unreliable, and a plain regular file keeps code from treating the
	// inode as a directory, link or device. The permission bits become zero.
	inode->i_mode = S_IFREG;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_fs_time(inode->i_sb);
	inode->i_op = &bad_inode_ops;
	inode->i_fop = &bad_file_ops;
}

// The table's address is the mark, so there is no separate flag to keep in step; replacing i_op
// afterwards would make the inode look good again.
int is_bad_inode(inode *inode) { return inode->i_op == &bad_inode_ops; }

// For an inode that was just allocated, is still locked as new and could not be read. The caller's
// reference is consumed, so the pointer must not be used afterwards.
void iget_failed(inode *inode)
{
	// The stubs go in before the unlock, because tasks waiting for this inode wake up there and
	// must find it already marked bad.
	make_bad_inode(inode);
	unlock_new_inode(inode);
	iput(inode);
}

}  // extern "C"
