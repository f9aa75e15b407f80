// Extended attributes: the permission rules by name space, the checked operations, the twelve
// system calls and the dispatcher that routes a name to its handler by prefix.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/mount.h>
#include <quorv/mutex.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>
#include <quorv/vmalloc.h>
#include <quorv/xattr.h>

namespace {

// Carries extended attribute requests from the system calls down to the file system. Each call
// finds its object by path or descriptor, and changes also take write access to the mount. The
// middle helpers copy names and values between user space and zeroed kernel buffers, and the vfs
// functions apply the permission rules before calling the inode's operation. The generic functions
// can serve as such operations: they pick a handler from the superblock's table by name prefix.
// Throughout, a size of 0 on a get or list asks for the length needed without copying data.
bool has_prefix(const char *name, const char *prefix, size_t len) { return !strncmp(name, prefix, len); }

// Value and list buffers up to 64 KiB: small ones from the slab, large ones from vmalloc.
void *xattr_buf_alloc(size_t size)
{
	void *p = size <= PAGE_SIZE ? kmalloc(size, GFP_KERNEL) : vmalloc(size);
	// Cleared because get and list copy these buffers out to user space, which must not see stale
	// kernel memory.
	if (p)
		memset(p, 0, size);
	return p;
}

// The size picks the allocator, so it must be the one given to xattr_buf_alloc; callers that clamp
// a size do so before allocating.
void xattr_buf_free(void *p, size_t size)
{
	if (!p)
		return;
	if (size <= PAGE_SIZE)
		kfree(p);
	else
		vfree(p);
}

// Walks a null-terminated table and returns the first handler whose prefix matches, so table order
// matters when prefixes overlap. On a match the name is advanced past the prefix: with the prefix
// "user.", "user.color" becomes "color". Without a match it is left alone.
const xattr_handler *xattr_resolve_name(const xattr_handler **handlers, const char **name)
{
	if (!*name || !handlers)
		return nullptr;
	for (; *handlers; handlers++) {
		const xattr_handler *h = *handlers;
		size_t n = strlen(h->prefix);
		if (has_prefix(*name, h->prefix, n)) {
			*name += n;
			return h;
		}
	}
	return nullptr;
}

// The name from user space: -ERANGE when empty or 256 bytes or more, -EFAULT on a fault.
int copy_xattr_name(char *kname, const char __user *name)
{
	// The result is the string's length without its terminator, or the full limit when no
	// terminator was found within it. Lengths from 1 to XATTR_NAME_MAX therefore leave kname
	// terminated.
	long error = strncpy_from_user(kname, name, XATTR_NAME_MAX + 1);
	if (error == 0 || error == XATTR_NAME_MAX + 1)
		return -ERANGE;
	if (error < 0)
		return (int)error;
	return 0;
}

long setxattr(dentry *d, const char __user *name, const void __user *value, size_t size, int flags)
{
	char kname[XATTR_NAME_MAX + 1];
	if (flags & ~(XATTR_CREATE | XATTR_REPLACE))
		return -EINVAL;
	int error = copy_xattr_name(kname, name);
	if (error)
		return error;

	void *kvalue = nullptr;
	if (size) {
		// An oversized value is refused rather than cut short, as a clamp would store only part of
		// it.
		if (size > XATTR_SIZE_MAX)
			return -E2BIG;
		kvalue = xattr_buf_alloc(size);
		if (!kvalue)
			return -ENOMEM;
		if (copy_from_user(kvalue, value, size)) {
			xattr_buf_free(kvalue, size);
			return -EFAULT;
		}
	}
	error = vfs_setxattr(d, kname, kvalue, size, flags);
	xattr_buf_free(kvalue, size);
	return error;
}

ssize_t getxattr(dentry *d, const char __user *name, void __user *value, size_t size)
{
	char kname[XATTR_NAME_MAX + 1];
	int err = copy_xattr_name(kname, name);
	if (err)
		return err;

	void *kvalue = nullptr;
	if (size) {
		// Unlike a set, a large buffer is clamped: it only states how much the caller can take,
		// and it should not decide how much kernel memory is allocated.
		if (size > XATTR_SIZE_MAX)
			size = XATTR_SIZE_MAX;
		kvalue = xattr_buf_alloc(size);
		if (!kvalue)
			return -ENOMEM;
	}
	ssize_t error = vfs_getxattr(d, kname, kvalue, size);
	if (error > 0) {
		// With size 0 there is no buffer, and the positive result is just the length the caller
		// needs.
		if (size && copy_to_user(value, kvalue, (size_t)error))
			error = -EFAULT;
	} else if (error == -ERANGE && size >= XATTR_SIZE_MAX) {
		// the file system holds a value larger than any caller can ask for
		error = -E2BIG;
	}
	xattr_buf_free(kvalue, size);
	return error;
}

// Works as getxattr does, with the names as the data and XATTR_LIST_MAX as the limit.
ssize_t listxattr(dentry *d, char __user *list, size_t size)
{
	char *klist = nullptr;
	if (size) {
		if (size > XATTR_LIST_MAX)
			size = XATTR_LIST_MAX;
		klist = static_cast<char *>(xattr_buf_alloc(size));
		if (!klist)
			return -ENOMEM;
	}
	ssize_t error = vfs_listxattr(d, klist, size);
	if (error > 0) {
		if (size && copy_to_user(list, klist, (size_t)error))
			error = -EFAULT;
	} else if (error == -ERANGE && size >= XATTR_LIST_MAX) {
		// The largest buffer allowed was too small, so -ERANGE would wrongly invite a retry with a
		// bigger one.
		error = -E2BIG;
	}
	xattr_buf_free(klist, size);
	return error;
}

long removexattr(dentry *d, const char __user *name)
{
	char kname[XATTR_NAME_MAX + 1];
	int error = copy_xattr_name(kname, name);
	if (error)
		return error;
	return vfs_removexattr(d, kname);
}

long path_setxattr(const char __user *pathname, unsigned lookup, const char __user *name,
		   const void __user *value, size_t size, int flags)
{
	path p;
	int error = user_path_at(AT_FDCWD, pathname, lookup, &p);
	if (error)
		return error;
	// Write access to the mount is held across the whole change and fails here if the mount is
	// read-only. It is released before path_put drops the mount reference.
	error = mnt_want_write(p.mnt);
	if (!error) {
		error = (int)setxattr(p.dentry, name, value, size, flags);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
	return error;
}

long path_getxattr(const char __user *pathname, unsigned lookup, const char __user *name,
		   void __user *value, size_t size)
{
	path p;
	int error = user_path_at(AT_FDCWD, pathname, lookup, &p);
	if (error)
		return error;
	ssize_t r = getxattr(p.dentry, name, value, size);
	path_put(&p);
	return r;
}

long path_listxattr(const char __user *pathname, unsigned lookup, char __user *list, size_t size)
{
	path p;
	int error = user_path_at(AT_FDCWD, pathname, lookup, &p);
	if (error)
		return error;
	ssize_t r = listxattr(p.dentry, list, size);
	path_put(&p);
	return r;
}

// Nests its steps as path_setxattr does, since a removal is a write to the mount too.
long path_removexattr(const char __user *pathname, unsigned lookup, const char __user *name)
{
	path p;
	int error = user_path_at(AT_FDCWD, pathname, lookup, &p);
	if (error)
		return error;
	error = mnt_want_write(p.mnt);
	if (!error) {
		error = (int)removexattr(p.dentry, name);
		mnt_drop_write(p.mnt);
	}
	path_put(&p);
	return error;
}

}  // namespace

extern "C" {


// Returns 0 when access is allowed. The name space decides which rule applies, but the immutable
// and append-only test comes first and blocks writes in all of them.
int xattr_permission(inode *inode, const char *name, int mask)
{
	if (mask & XATTR_MAY_WRITE) {
		if (IS_IMMUTABLE(inode) || IS_APPEND(inode))
			return -EPERM;
	}
	// No inode permission check is made for these two; the decision is left to the later
	// capability hook and the file system.
	if (has_prefix(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN) ||
	    has_prefix(name, XATTR_SYSTEM_PREFIX, XATTR_SYSTEM_PREFIX_LEN))
		return 0;
	if (has_prefix(name, XATTR_TRUSTED_PREFIX, XATTR_TRUSTED_PREFIX_LEN)) {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return 0;
	}
	if (has_prefix(name, XATTR_USER_PREFIX, XATTR_USER_PREFIX_LEN)) {
		if (!S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
			return -EPERM;
		// In a sticky directory, where many users may have write permission, only the owner or
		// CAP_FOWNER may change user attributes. Reads are not limited by this test.
		if (S_ISDIR(inode->i_mode) && (inode->i_mode & S_ISVTX) && (mask & XATTR_MAY_WRITE) &&
		    current->cred->fsuid != inode->i_uid && !capable(CAP_FOWNER))
			return -EPERM;
	}
	// User attributes that passed the tests above, and names in no known name space, follow the
	// file's ordinary permissions.
	return inode_permission(inode, mask);
}

// Makes no permission check and takes no lock: the caller does both, as vfs_setxattr does with
// i_mutex held. Watchers are notified only if the store succeeded.
int __vfs_setxattr_noperm(dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	inode *inode = dentry->d_inode;
	if (!inode->i_op->setxattr)
		return -EOPNOTSUPP;
	int error = inode->i_op->setxattr(dentry, name, value, size, flags);
	if (!error)
		fsnotify_xattr(dentry);
	return error;
}

int vfs_setxattr(dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	inode *inode = dentry->d_inode;
	// Inside a container the policy is applied before any other check. Ignore reports success
	// although nothing is stored; reject fails with -EPERM; other values go on to the normal path.
	if (!ve_is_super(get_exec_env())) {
		if (ve_xattr_policy == VE_XATTR_POLICY_IGNORE)
			return 0;
		if (ve_xattr_policy == VE_XATTR_POLICY_REJECT)
			return -EPERM;
	}
	int error = xattr_permission(inode, name, XATTR_MAY_WRITE);
	if (error)
		return error;
	// The capability check and the store share one hold of i_mutex, so no other attribute change
	// made under it comes between them.
	mutex_lock(&inode->i_mutex);
	error = cap_inode_setxattr(dentry, name, value, size, flags);
	if (!error)
		error = __vfs_setxattr_noperm(dentry, name, value, size, flags);
	mutex_unlock(&inode->i_mutex);
	return error;
}

// Has no answer for any name, which sends vfs_getxattr on to the file system.
ssize_t xattr_getsecurity(inode *, const char *, void *, size_t) { return -EOPNOTSUPP; }

ssize_t vfs_getxattr(dentry *dentry, const char *name, void *value, size_t size)
{
	inode *inode = dentry->d_inode;
	int error = xattr_permission(inode, name, XATTR_MAY_READ);
	if (error)
		return error;
	if (has_prefix(name, XATTR_SECURITY_PREFIX, XATTR_SECURITY_PREFIX_LEN)) {
		ssize_t ret = xattr_getsecurity(inode, name + XATTR_SECURITY_PREFIX_LEN, value, size);
		// Only -EOPNOTSUPP falls through to the inode's operation; another result, error or
		// length, would be final.
		if (ret != -EOPNOTSUPP)
			return ret;
	}
	if (!inode->i_op->getxattr)
		return -EOPNOTSUPP;
	return inode->i_op->getxattr(dentry, name, value, size);
}

ssize_t vfs_listxattr(dentry *d, char *list, size_t size)
{
	inode *inode = d->d_inode;
	if (inode->i_op->listxattr)
		return inode->i_op->listxattr(d, list, size);
	// A file system without the operation yields an empty list, not an error, unlike get, set and
	// remove.
	return 0;
}

int vfs_removexattr(dentry *dentry, const char *name)
{
	inode *inode = dentry->d_inode;
	// Tested first, so a file system without removal gives -EOPNOTSUPP even to callers who lack
	// permission.
	if (!inode->i_op->removexattr)
		return -EOPNOTSUPP;
	int error = xattr_permission(inode, name, XATTR_MAY_WRITE);
	if (error)
		return error;
	error = cap_inode_removexattr(dentry, name);
	if (error)
		return error;
	mutex_lock(&inode->i_mutex);
	error = inode->i_op->removexattr(dentry, name);
	mutex_unlock(&inode->i_mutex);
	if (!error)
		fsnotify_xattr(dentry);
	return error;
}

ssize_t generic_getxattr(dentry *dentry, const char *name, void *buffer, size_t size)
{
	const xattr_handler *h = xattr_resolve_name(dentry->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// The handler receives the name with its prefix already stripped by xattr_resolve_name.
	return h->get(dentry->d_inode, name, buffer, size);
}

ssize_t generic_listxattr(dentry *dentry, char *buffer, size_t buffer_size)
{
	const xattr_handler **handlers = dentry->d_sb->s_xattr;
	size_t size = 0;
	if (!handlers)
		return 0;
	if (!buffer) {
		// Without a buffer the handlers only report the room they need, and the sum is returned.
		for (; *handlers; handlers++)
			size += (*handlers)->list(dentry->d_inode, nullptr, 0, nullptr, 0);
	} else {
		char *buf = buffer;
		for (; *handlers; handlers++) {
			size_t n = (*handlers)->list(dentry->d_inode, buf, buffer_size, nullptr, 0);
			// A handler returns the length it needs even if that exceeds the room left. With a
			// 20-byte buffer and lists of 12 and 10 bytes, 8 bytes remain after the first, and 10
			// > 8 gives -ERANGE. The test also keeps the unsigned subtraction below from wrapping.
			if (n > buffer_size)
				return -ERANGE;
			buf += n;
			buffer_size -= n;
		}
		size = (size_t)(buf - buffer);
	}
	return (ssize_t)size;
}

int generic_setxattr(dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	const xattr_handler *h = xattr_resolve_name(dentry->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// A null value is how generic_removexattr asks for removal, so an empty value needs a pointer
	// that is not null.
	if (size == 0)
		value = "";  // an empty value, not a removal
	return h->set(dentry->d_inode, name, value, size, flags);
}

int generic_removexattr(dentry *dentry, const char *name)
{
	const xattr_handler *h = xattr_resolve_name(dentry->d_sb->s_xattr, &name);
	if (!h)
		return -EOPNOTSUPP;
	// Removal goes through the set handler as a null value; XATTR_REPLACE says that the attribute
	// has to exist already.
	return h->set(dentry->d_inode, name, nullptr, 0, XATTR_REPLACE);
}

long sys_setxattr(const char __user *pathname, const char __user *name, const void __user *value,
		  size_t size, int flags)
{
	// LOOKUP_FOLLOW makes a final symbolic link resolve to its target; the variants with an l pass
	// 0 and act on the link itself.
	return path_setxattr(pathname, LOOKUP_FOLLOW, name, value, size, flags);
}

long sys_lsetxattr(const char __user *pathname, const char __user *name, const void __user *value,
		   size_t size, int flags)
{
	return path_setxattr(pathname, 0, name, value, size, flags);
}

long sys_fsetxattr(int fd, const char __user *name, const void __user *value, size_t size, int flags)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	dentry *d = f->f_path.dentry;
	// No path lookup happens for a descriptor, so the inode is reported to the audit code here.
	__audit_inode(nullptr, d);
	// Takes write access through the open file instead of a path. It must be dropped before fput,
	// which may release the last hold on the mount.
	int error = mnt_want_write_file(f);
	if (!error) {
		error = (int)setxattr(d, name, value, size, flags);
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return error;
}

long sys_getxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(pathname, LOOKUP_FOLLOW, name, value, size);
}

long sys_lgetxattr(const char __user *pathname, const char __user *name, void __user *value, size_t size)
{
	return path_getxattr(pathname, 0, name, value, size);
}

long sys_fgetxattr(int fd, const char __user *name, void __user *value, size_t size)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	__audit_inode(nullptr, f->f_path.dentry);
	ssize_t error = getxattr(f->f_path.dentry, name, value, size);
	// The reference from fget keeps the dentry in place until the value has been copied out.
	fput(f);
	return error;
}

long sys_listxattr(const char __user *pathname, char __user *list, size_t size)
{
	return path_listxattr(pathname, LOOKUP_FOLLOW, list, size);
}

long sys_llistxattr(const char __user *pathname, char __user *list, size_t size)
{
	return path_listxattr(pathname, 0, list, size);
}

long sys_flistxattr(int fd, char __user *list, size_t size)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	__audit_inode(nullptr, f->f_path.dentry);
	ssize_t error = listxattr(f->f_path.dentry, list, size);
	fput(f);
	return error;
}

long sys_removexattr(const char __user *pathname, const char __user *name)
{
	return path_removexattr(pathname, LOOKUP_FOLLOW, name);
}

long sys_lremovexattr(const char __user *pathname, const char __user *name)
{
	return path_removexattr(pathname, 0, name);
}

long sys_fremovexattr(int fd, const char __user *name)
{
	file *f = fget((unsigned)fd);
	if (!f)
		return -EBADF;
	__audit_inode(nullptr, f->f_path.dentry);
	// Same order as in sys_fsetxattr: write access, change, drop, then the file reference.
	int error = mnt_want_write_file(f);
	if (!error) {
		error = (int)removexattr(f->f_path.dentry, name);
		mnt_drop_write(f->f_path.mnt);
	}
	fput(f);
	return error;
}

}  // extern "C"
