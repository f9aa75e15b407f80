// Access and default ACLs of in-memory file systems, stored through two callbacks of the file
// system and exchanged in the attribute format.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/posix_acl.h>
#include <quorv/sched.h>
#include <quorv/stat.h>
#include <quorv/string.h>

extern "C" {

size_t generic_acl_list(inode *inode, const generic_acl_operations *ops, int type, char *list,
			size_t list_size)
{
	const char *name;
	switch (type) {
	case ACL_TYPE_ACCESS:
		name = POSIX_ACL_XATTR_ACCESS;
		break;
	case ACL_TYPE_DEFAULT:
		name = POSIX_ACL_XATTR_DEFAULT;
		break;
	default:
		return 0;
	}
	posix_acl *acl = ops->getacl(inode, type);
	if (!acl)
		return 0;
	posix_acl_release(acl);
	size_t size = strlen(name) + 1;
	// A null or too small buffer gets nothing, yet the full size with its NUL is returned, so a
	// caller can ask for the length first.
	if (list && size <= list_size)
		memcpy(list, name, size);
	return size;
}

int generic_acl_get(inode *inode, const generic_acl_operations *ops, int type, void *buffer, size_t size)
{
	posix_acl *acl = ops->getacl(inode, type);
	if (!acl)
		return -ENODATA;
	int error = posix_acl_to_xattr(acl, buffer, size);
	posix_acl_release(acl);
	return error;
}

int generic_acl_set(inode *inode, const generic_acl_operations *ops, int type, const void *value,
		    size_t size)
{
	if (S_ISLNK(inode->i_mode))
		return -EOPNOTSUPP;
	if (current->cred->fsuid != inode->i_uid && !capable(CAP_FOWNER))
		return -EPERM;

	posix_acl *acl = nullptr;
	int error;
	// A null value leaves acl null; the checks are skipped and setacl is called with null to
	// remove the list.
	if (value) {
		acl = posix_acl_from_xattr(value, size);
		if (IS_ERR(acl))
			return (int)PTR_ERR(acl);
	}
	if (acl) {
		error = posix_acl_valid(acl);
		if (error)
			goto failed;
		switch (type) {
		case ACL_TYPE_ACCESS: {
			// posix_acl_equiv_mode works on a copy, so a negative result leaves i_mode untouched.
			// Zero means the mode says it all: a list of rw for the owner and r for group and
			// others becomes 0644, and null is stored instead of the list.
			umode_t mode = inode->i_mode;
			error = posix_acl_equiv_mode(acl, &mode);
			if (error < 0)
				goto failed;
			inode->i_mode = mode;
			if (error == 0) {
				posix_acl_release(acl);
				acl = nullptr;
			}
			break;
		}
		case ACL_TYPE_DEFAULT:
			if (!S_ISDIR(inode->i_mode)) {
				error = -EINVAL;
				goto failed;
			}
			break;
		}
	}
	ops->setacl(inode, type, acl);
	error = 0;
// Success passes here too. The reference held here is dropped either way, so setacl needs its own
// for a list it keeps.
failed:
	posix_acl_release(acl);
	return error;
}

int generic_acl_init(inode *inode, struct inode *dir, const generic_acl_operations *ops)
{
	posix_acl *acl = nullptr;
	umode_t mode = inode->i_mode;
	int error;

	// The umask counts only without a default ACL. With one, i_mode is overwritten below from the
	// unmasked mode: 0666 under a umask of 022 gives 0644, but 0660 when the default list grants
	// rw, rw and nothing.
	inode->i_mode = (umode_t)(mode & ~current_umask());
	if (!S_ISLNK(inode->i_mode))
		acl = ops->getacl(dir, ACL_TYPE_DEFAULT);
	if (acl) {
		posix_acl *clone;
		if (S_ISDIR(inode->i_mode)) {
			clone = posix_acl_clone(acl, GFP_KERNEL);
			error = -ENOMEM;
			if (!clone)
				goto cleanup;
			ops->setacl(inode, ACL_TYPE_DEFAULT, clone);
			posix_acl_release(clone);
		}
		// A separate copy, since posix_acl_create_masq edits it while a new directory must inherit
		// the default list unchanged.
		clone = posix_acl_clone(acl, GFP_KERNEL);
		error = -ENOMEM;
		if (!clone)
			goto cleanup;
		error = posix_acl_create_masq(clone, &mode);
		if (error >= 0) {
			inode->i_mode = mode;
			// Zero means the mode bits express the list fully, so no access ACL is stored.
			if (error > 0)
				ops->setacl(inode, ACL_TYPE_ACCESS, clone);
		}
		posix_acl_release(clone);
		if (error < 0)
			goto cleanup;  // a malformed inherited list
	}
	error = 0;

cleanup:
	posix_acl_release(acl);
	return error;
}

// Expects i_mode to hold the new mode already. The edit is made on a clone, so other holders of
// the old list never see it half changed.
int generic_acl_chmod(inode *inode, const generic_acl_operations *ops)
{
	if (S_ISLNK(inode->i_mode))
		return -EOPNOTSUPP;
	posix_acl *acl = ops->getacl(inode, ACL_TYPE_ACCESS);
	int error = 0;
	if (acl) {
		posix_acl *clone = posix_acl_clone(acl, GFP_KERNEL);
		posix_acl_release(acl);
		if (!clone)
			return -ENOMEM;
		error = posix_acl_chmod_masq(clone, inode->i_mode);
		if (!error)
			ops->setacl(inode, ACL_TYPE_ACCESS, clone);
		posix_acl_release(clone);
	}
	return error;
}

}  // extern "C"
