// File capabilities: reading the capability attribute of a file, removing it when the file
// is written, and who may set attributes in the "security." space.
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/security.h>
#include <quorv/string.h>

namespace {
// Decides who may change security attributes, tells whether a write must strip a file's capability
// attribute, and decodes that attribute into the processor's form. The set and remove hooks share
// one permission check. The two killpriv hooks work as a pair: the first asks whether the
// attribute is present, the second removes it.
constexpr char xattr_security_prefix[] = "security.";

bool is_security_name(const char *name)
{
	return strncmp(name, xattr_security_prefix, sizeof(xattr_security_prefix) - 1) == 0;
}

int security_xattr_allowed(const char *name)
{
	// The capability attribute answers to CAP_SETFCAP alone and returns here, so the
	// administration capabilities tested below do not help with it.
	if (strcmp(name, XATTR_NAME_CAPS) == 0)
		return capable(CAP_SETFCAP) ? 0 : -EPERM;
	if (is_security_name(name) && !capable(CAP_SYS_ADMIN) && !capable(CAP_VE_ADMIN))
		return -EPERM;
	return 0;
}

// The attribute's words are little-endian, as is the processor.
u32 le32(u32 v) { return v; }
}  // namespace

extern "C" {

int cap_inode_setxattr(dentry *, const char *name, const void *, size_t, int)
{
	return security_xattr_allowed(name);
}

int cap_inode_removexattr(dentry *, const char *name) { return security_xattr_allowed(name); }

int cap_inode_need_killpriv(dentry *d)
{
	inode *in = d->d_inode;
	if (!in || !in->i_op || !in->i_op->getxattr)
		return 0;
	// A null buffer of size zero asks for the length only; an error or an empty value counts as
	// nothing to remove.
	ssize_t err = in->i_op->getxattr(d, XATTR_NAME_CAPS, nullptr, 0);
	return err > 0 ? 1 : 0;
}

int cap_inode_killpriv(dentry *d)
{
	inode *in = d->d_inode;
	if (!in || !in->i_op || !in->i_op->removexattr)
		return 0;
	return in->i_op->removexattr(d, XATTR_NAME_CAPS);
}

int get_vfs_caps_from_disk(const dentry *d, cpu_vfs_cap_data *cpu_caps)
{
	memset(cpu_caps, 0, sizeof(*cpu_caps));
	inode *in = d->d_inode;
	if (!in || !in->i_op || !in->i_op->getxattr)
		return -ENODATA;

	vfs_cap_data caps;
	memset(&caps, 0, sizeof(caps));
	ssize_t size = in->i_op->getxattr(const_cast<dentry *>(d), XATTR_NAME_CAPS, &caps, XATTR_CAPS_SZ);
	if (size == -ENODATA || size == -EOPNOTSUPP)
		return -ENODATA;
	if (size < 0)
		return (int)size;
	// The revision word must have arrived whole before it is read.
	if ((size_t)size < sizeof(caps.magic_etc))
		return -EINVAL;

	u32 magic_etc = le32(caps.magic_etc);
	unsigned words;
	switch (magic_etc & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		// The length must fit the revision exactly, so the loop below reads no word that the file
		// did not supply.
		if (size != XATTR_CAPS_SZ_1)
			return -EINVAL;
		words = VFS_CAP_U32_1;
		break;
	case VFS_CAP_REVISION_2:
		if (size != XATTR_CAPS_SZ_2)
			return -EINVAL;
		words = VFS_CAP_U32_2;
		break;
	default:
		return -EINVAL;
	}
	cpu_caps->magic_etc = magic_etc;
	for (unsigned i = 0; i < words; i++) {
		cpu_caps->permitted.cap[i] = le32(caps.data[i].permitted);
		cpu_caps->inheritable.cap[i] = le32(caps.data[i].inheritable);
	}
	return 0;
}

}
