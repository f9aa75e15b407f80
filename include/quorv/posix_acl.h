// POSIX access control lists: the in-memory list, its checks, the mode conversions, the attribute
// byte format and the generic layer memory file systems store lists through.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/types.h>

// Lays out an access list as one reference-counted block, and a second, versioned layout of the
// same entries for attribute values. posix_acl_from_xattr and posix_acl_to_xattr join the two
// forms. The generic_acl calls are handed a table of two callbacks, through which a file system
// exposes the lists of its inodes.
struct inode;

// The tags are separate bits, so one mask can test for several: ACL_USER | ACL_GROUP is 0x0a.
#define ACL_USER_OBJ 0x01
#define ACL_USER 0x02
#define ACL_GROUP_OBJ 0x04
#define ACL_GROUP 0x08
#define ACL_MASK 0x10
#define ACL_OTHER 0x20

// Same bit values as one octal digit of a file mode: read plus execute is 5, as in r-x.
#define ACL_READ 0x04
#define ACL_WRITE 0x02
#define ACL_EXECUTE 0x01

#define ACL_UNDEFINED_ID (0xffffffffu)

#define ACL_TYPE_ACCESS 0x8000
#define ACL_TYPE_DEFAULT 0x4000

// The attribute form.
#define POSIX_ACL_XATTR_VERSION 0x0002
#define POSIX_ACL_XATTR_ACCESS "system.posix_acl_access"
#define POSIX_ACL_XATTR_DEFAULT "system.posix_acl_default"

extern "C" {

struct posix_acl_entry {
	s16 e_tag;
	u16 e_perm;
	u32 e_id;
};
static_assert(sizeof(posix_acl_entry) == 8);

struct posix_acl {
	atomic_t a_refcount;
	unsigned int a_count;
	// sizeof leaves the entries out, so a list of 3 needs 8 + 3 * 8 = 32 bytes.
	posix_acl_entry a_entries[];
};
static_assert(sizeof(posix_acl) == 8);

// Little-endian attribute records.
struct posix_acl_xattr_entry {
	u16 e_tag;
	u16 e_perm;
	u32 e_id;
};
static_assert(sizeof(posix_acl_xattr_entry) == 8);
static_assert(__builtin_offsetof(posix_acl_xattr_entry, e_perm) == 2);
static_assert(__builtin_offsetof(posix_acl_xattr_entry, e_id) == 4);

struct posix_acl_xattr_header {
	u32 a_version;
	posix_acl_xattr_entry a_entries[];
};
// The entries start right after the 4-byte version, so a value with 3 entries is 4 + 3 * 8 = 28
// bytes long.
static_assert(sizeof(posix_acl_xattr_header) == 4);

posix_acl *posix_acl_alloc(int count, gfp_t flags);
posix_acl *posix_acl_clone(const posix_acl *acl, gfp_t flags);
void posix_acl_release(posix_acl *acl);
int posix_acl_valid(const posix_acl *acl);
int posix_acl_equiv_mode(const posix_acl *acl, umode_t *mode_p);
posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags);
int posix_acl_create_masq(posix_acl *acl, umode_t *mode_p);
int posix_acl_chmod_masq(posix_acl *acl, umode_t mode);
int posix_acl_permission(inode *inode, const posix_acl *acl, int want);
posix_acl *posix_acl_from_xattr(const void *value, size_t size);
int posix_acl_to_xattr(const posix_acl *acl, void *buffer, size_t size);

// How an in-memory file system keeps its lists.
struct generic_acl_operations {
	posix_acl *(*getacl)(inode *inode, int type);  // a new reference, or none
	void (*setacl)(inode *inode, int type, posix_acl *acl);  // takes its own reference
};

int generic_acl_init(struct inode *inode, struct inode *dir, const generic_acl_operations *ops);
int generic_acl_chmod(inode *inode, const generic_acl_operations *ops);
int generic_acl_get(inode *inode, const generic_acl_operations *ops, int type, void *buffer, size_t size);
int generic_acl_set(inode *inode, const generic_acl_operations *ops, int type, const void *value, size_t size);
size_t generic_acl_list(inode *inode, const generic_acl_operations *ops, int type, char *list, size_t list_size);
}

// Returns the same list, not a copy, so a change made through one holder is seen by the others.
// Null passes straight through. The caller must already hold a reference, because the count is
// raised without checking that it was still above zero.
inline posix_acl *posix_acl_dup(posix_acl *acl)
{
	if (acl)
		__atomic_add_fetch(&acl->a_refcount.counter, 1, __ATOMIC_SEQ_CST);
	return acl;
}
