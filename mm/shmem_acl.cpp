// tmpfs access control lists and security attributes: the lists are kept only in the inode,
// through the generic in-memory ACL layer.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/posix_acl.h>
#include <quorv/shmem_fs.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/xattr.h>

namespace {

// Connects an inode's two lists, access and default, to the extended attribute handlers and to
// permission checks. A list, get or set on an ACL handler enters the generic layer with
// shmem_acl_ops, whose two functions fetch or swap the inode's pointer under i_lock. The slot
// picked here is null for any other type, and both functions then do nothing.
posix_acl **acl_slot(inode *inode, int type)
{
	switch (type) {
	case ACL_TYPE_ACCESS:
		return &inode->i_acl;
	case ACL_TYPE_DEFAULT:
		return &inode->i_default_acl;
	default:
		return nullptr;
	}
}

size_t shmem_xattr_list_acl(inode *inode, int type, char *list, size_t list_size, size_t name_len)
{
	return generic_acl_list(inode, &shmem_acl_ops, type, list, list_size);
}

size_t list_access(inode *inode, char *list, size_t list_size, const char *, size_t name_len)
{
	return shmem_xattr_list_acl(inode, ACL_TYPE_ACCESS, list, list_size, name_len);
}

size_t list_default(inode *inode, char *list, size_t list_size, const char *, size_t name_len)
{
	return shmem_xattr_list_acl(inode, ACL_TYPE_DEFAULT, list, list_size, name_len);
}

int get_access(inode *inode, const char *name, void *buffer, size_t size)
{
	// The prefix is already the whole attribute name, so name holds only what follows it and must
	// be empty.
	if (*name)
		return -EINVAL;
	return generic_acl_get(inode, &shmem_acl_ops, ACL_TYPE_ACCESS, buffer, size);
}

int get_default(inode *inode, const char *name, void *buffer, size_t size)
{
	if (*name)
		return -EINVAL;
	return generic_acl_get(inode, &shmem_acl_ops, ACL_TYPE_DEFAULT, buffer, size);
}

int set_access(inode *inode, const char *name, const void *value, size_t size, int)
{
	if (*name)
		return -EINVAL;
	return generic_acl_set(inode, &shmem_acl_ops, ACL_TYPE_ACCESS, value, size);
}

int set_default(inode *inode, const char *name, const void *value, size_t size, int)
{
	if (*name)
		return -EINVAL;
	return generic_acl_set(inode, &shmem_acl_ops, ACL_TYPE_DEFAULT, value, size);
}

size_t list_security(inode *, char *, size_t, const char *, size_t) { return 0; }

int get_security(inode *inode, const char *name, void *buffer, size_t size)
{
	// The reverse of the ACL handlers: the prefix alone names no attribute, so a suffix is
	// required.
	if (!*name)
		return -EINVAL;
	return (int)xattr_getsecurity(inode, name, buffer, size);
}

int set_security(inode *, const char *name, const void *, size_t, int)
{
	if (!*name)
		return -EINVAL;
	// Even a well-formed name is refused: this handler can read security attributes but not store
	// them.
	return -EOPNOTSUPP;
}

const xattr_handler shmem_xattr_acl_access_handler = {
	.prefix = POSIX_ACL_XATTR_ACCESS,
	.list = list_access,
	.get = get_access,
	.set = set_access,
};

const xattr_handler shmem_xattr_acl_default_handler = {
	.prefix = POSIX_ACL_XATTR_DEFAULT,
	.list = list_default,
	.get = get_default,
	.set = set_default,
};

const xattr_handler shmem_xattr_security_handler = {
	.prefix = XATTR_SECURITY_PREFIX,
	.list = list_security,
	.get = get_security,
	.set = set_security,
};

}  // namespace

extern "C" {

posix_acl *shmem_get_acl(inode *inode, int type)
{
	posix_acl **slot = acl_slot(inode, type);
	if (!slot)
		return nullptr;
	// The lock spans both the read and the extra reference, so a concurrent shmem_set_acl cannot
	// release the list in between. The caller must release what it gets.
	spin_lock(&inode->i_lock);
	posix_acl *acl = *slot;
	acl = (acl && acl != ACL_NOT_CACHED) ? posix_acl_dup(acl) : nullptr;
	spin_unlock(&inode->i_lock);
	return acl;
}

void shmem_set_acl(inode *inode, int type, posix_acl *acl)
{
	posix_acl **slot = acl_slot(inode, type);
	if (!slot)
		return;
	spin_lock(&inode->i_lock);
	posix_acl *old = *slot;
	*slot = posix_acl_dup(acl);
	spin_unlock(&inode->i_lock);
	// This drops the slot's own reference only; readers that took theirs earlier keep a valid
	// list. ACL_NOT_CACHED is a marker, not a list, and must not be released.
	if (old && old != ACL_NOT_CACHED)
		posix_acl_release(old);
}

const generic_acl_operations shmem_acl_ops = {
	.getacl = shmem_get_acl,
	.setacl = shmem_set_acl,
};

int shmem_check_acl(inode *inode, int mask)
{
	posix_acl *acl = shmem_get_acl(inode, ACL_TYPE_ACCESS);
	// No list, no verdict: -EAGAIN leaves the decision to the mode bits.
	if (!acl)
		return -EAGAIN;
	int error = posix_acl_permission(inode, acl, mask);
	posix_acl_release(acl);
	return error;
}

int shmem_acl_init(inode *inode, struct inode *dir)
{
	return generic_acl_init(inode, dir, &shmem_acl_ops);
}

const xattr_handler *shmem_xattr_handlers[] = {
	&shmem_xattr_acl_access_handler,
	&shmem_xattr_acl_default_handler,
	&shmem_xattr_security_handler,
	nullptr,
};

}  // extern "C"
