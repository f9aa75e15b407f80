// POSIX access control lists: allocation, validation, the permission check, conversions between
// lists and mode bits, and the little-endian attribute format.
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/posix_acl.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/stat.h>
#include <quorv/string.h>

namespace {

// Handles access control lists as counted arrays of entries that are built from mode bits or from
// an extended attribute, checked, matched against the current task and turned back. The entry
// order that posix_acl_valid enforces carries the rest: the permission check and the mode
// conversions walk the array once and expect the mask after the group entries. Lists are reference
// counted, and whoever allocates or clones one must release it.
u16 le16(u16 v) { return v; }  // the machine is little-endian
u32 le32(u32 v) { return v; }

}  // namespace

extern "C" {

// Gives a list with one reference and uninitialised entries, which the caller must fill. Null
// means a bad count or no memory.
posix_acl *posix_acl_alloc(int count, gfp_t flags)
{
	// Dividing the limit avoids an overflow in the size computed below, which stays within
	// 0x7fffffff.
	if (count < 0 || (size_t)count > (0x7fffffffu - sizeof(posix_acl)) / sizeof(posix_acl_entry))
		return nullptr;
	size_t size = sizeof(posix_acl) + (size_t)count * sizeof(posix_acl_entry);
	auto *acl = static_cast<posix_acl *>(kmalloc(size, flags));
	if (acl) {
		acl->a_refcount.counter = 1;
		acl->a_count = (unsigned)count;
	}
	return acl;
}

// A private copy with its own single reference, whatever the count of the source, so it can be
// changed without touching other holders.
posix_acl *posix_acl_clone(const posix_acl *acl, gfp_t flags)
{
	if (!acl)
		return nullptr;
	size_t size = sizeof(posix_acl) + acl->a_count * sizeof(posix_acl_entry);
	auto *clone = static_cast<posix_acl *>(kmalloc(size, flags));
	if (clone) {
		memcpy(clone, acl, size);
		clone->a_refcount.counter = 1;
	}
	return clone;
}

// Null is accepted. The atomic decrement lets exactly one of several holders see zero and free the
// list.
void posix_acl_release(posix_acl *acl)
{
	if (acl && __atomic_sub_fetch(&acl->a_refcount.counter, 1, __ATOMIC_SEQ_CST) == 0)
		kfree(acl);
}

// A state machine over the required order: owner, named users, owning group, named groups, mask,
// other. An empty list fails because it doesn't reach ACL_DONE.
int posix_acl_valid(const posix_acl *acl)
{
	enum { ACL_USER_OBJ_STATE, ACL_USER_STATE, ACL_GROUP_STATE, ACL_OTHER_STATE, ACL_DONE } state =
		ACL_USER_OBJ_STATE;
	u32 id = 0;
	bool needs_mask = false;

	for (unsigned i = 0; i < acl->a_count; i++) {
		const posix_acl_entry *pa = &acl->a_entries[i];
		if (pa->e_perm & ~(ACL_READ | ACL_WRITE | ACL_EXECUTE))
			return -EINVAL;
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			if (state != ACL_USER_OBJ_STATE)
				return -EINVAL;
			state = ACL_USER_STATE;
			id = 0;
			break;
		case ACL_USER:
		case ACL_GROUP:
			if (state != (pa->e_tag == ACL_USER ? ACL_USER_STATE : ACL_GROUP_STATE))
				return -EINVAL;
			if (pa->e_id == ACL_UNDEFINED_ID || pa->e_id < id)
				return -EINVAL;
			// The lowest id the next entry may have, which forces ascending ids without
			// duplicates: after user 1000 it is 1001, so a second 1000 is refused.
			id = pa->e_id + 1;
			needs_mask = true;
			break;
		case ACL_GROUP_OBJ:
			if (state != ACL_USER_STATE)
				return -EINVAL;
			state = ACL_GROUP_STATE;
			// Group ids are ordered on their own, so the lower bound starts again.
			id = 0;
			break;
		case ACL_MASK:
			if (state != ACL_GROUP_STATE)
				return -EINVAL;
			state = ACL_OTHER_STATE;
			break;
		case ACL_OTHER:
			// Named users or groups make the mask compulsory; without them it may be left out.
			if (state == ACL_OTHER_STATE || (state == ACL_GROUP_STATE && !needs_mask)) {
				state = ACL_DONE;
				break;
			}
			return -EINVAL;
		default:
			return -EINVAL;
		}
		if (state == ACL_DONE && i + 1 != acl->a_count)
			return -EINVAL;  // nothing may follow the other entry
	}
	return state == ACL_DONE ? 0 : -EINVAL;
}

// Returns 0 when the mode bits say everything the list does, 1 when it has named entries or a
// mask, and -EINVAL for an unknown tag.
int posix_acl_equiv_mode(const posix_acl *acl, umode_t *mode_p)
{
	umode_t mode = 0;
	int not_equiv = 0;
	for (unsigned i = 0; i < acl->a_count; i++) {
		const posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			mode |= (umode_t)((pa->e_perm & S_IRWXO) << 6);
			break;
		case ACL_GROUP_OBJ:
			mode |= (umode_t)((pa->e_perm & S_IRWXO) << 3);
			break;
		case ACL_OTHER:
			mode |= (umode_t)(pa->e_perm & S_IRWXO);
			break;
		case ACL_MASK:
			// The mask takes the place of the group bits, which works because it comes after the
			// group entry. Group rw- (060) with mask r-- ends as 040.
			mode = (umode_t)((mode & ~S_IRWXG) | ((pa->e_perm & S_IRWXO) << 3));
			not_equiv = 1;
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		default:
			return -EINVAL;
		}
	}
	if (mode_p)
		*mode_p = (umode_t)((*mode_p & ~S_IRWXUGO) | mode);
	return not_equiv;
}

// Mode 0640 gives owner 6, group 4 and other 0. Failure is an ERR_PTR here, unlike the null of
// posix_acl_alloc.
posix_acl *posix_acl_from_mode(umode_t mode, gfp_t flags)
{
	posix_acl *acl = posix_acl_alloc(3, flags);
	if (!acl)
		return static_cast<posix_acl *>(ERR_PTR(-ENOMEM));
	acl->a_entries[0] = {ACL_USER_OBJ, (u16)((mode & S_IRWXU) >> 6), ACL_UNDEFINED_ID};
	acl->a_entries[1] = {ACL_GROUP_OBJ, (u16)((mode & S_IRWXG) >> 3), ACL_UNDEFINED_ID};
	acl->a_entries[2] = {ACL_OTHER, (u16)(mode & S_IRWXO), ACL_UNDEFINED_ID};
	return acl;
}
EXPORT_SYMBOL(posix_acl_from_mode);

// The first user entry that matches decides; among groups, one that grants the whole request is
// enough. Named users and groups are then limited by the mask, the owner is not.
int posix_acl_permission(inode *inode, const posix_acl *acl, int want)
{
	const posix_acl_entry *pa, *pe, *mask_obj;
	int found = 0;
	want &= ACL_READ | ACL_WRITE | ACL_EXECUTE;
	const cred *c = current->cred;

	pe = acl->a_entries + acl->a_count;
	for (pa = acl->a_entries; pa < pe; pa++) {
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			if (inode->i_uid == c->fsuid)
				goto check_perm;
			break;
		case ACL_USER:
			if (pa->e_id == c->fsuid)
				goto mask;
			break;
		case ACL_GROUP_OBJ:
			if (in_group_p(inode->i_gid)) {
				found = 1;
				if ((pa->e_perm & want) == want)
					goto mask;
			}
			break;
		case ACL_GROUP:
			if (in_group_p(pa->e_id)) {
				// Remembers the membership even if this entry grants too little, so a group member
				// can't fall through to the other entry. With group r-- and other rw-, a member
				// asking to write gets -EACCES.
				found = 1;
				if ((pa->e_perm & want) == want)
					goto mask;
			}
			break;
		case ACL_MASK:
			break;
		case ACL_OTHER:
			if (found)
				return -EACCES;
			goto check_perm;
		default:
			return -EIO;
		}
	}
	return -EIO;

mask:
	// The search starts behind the matching entry, where a valid list keeps its mask. If there is
	// none, the entry's own permissions decide below.
	for (mask_obj = pa + 1; mask_obj < pe; mask_obj++) {
		if (mask_obj->e_tag == ACL_MASK) {
			if ((pa->e_perm & mask_obj->e_perm & want) == want)
				return 0;
			return -EACCES;
		}
	}

check_perm:
	if ((pa->e_perm & want) == want)
		return 0;
	return -EACCES;
}

// Cuts the list and the requested mode down to what both allow. Owner 7 in the list and mode 0640
// leave 6 in each. Returns 1 if the mode alone can't express the result; mode_p is written only on
// success.
int posix_acl_create_masq(posix_acl *acl, umode_t *mode_p)
{
	posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	umode_t mode = *mode_p;
	int not_equiv = 0;

	for (unsigned i = 0; i < acl->a_count; i++) {
		posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm &= (u16)((mode >> 6) & S_IRWXO);
			mode &= (umode_t)((pa->e_perm << 6) | ~S_IRWXU);
			break;
		case ACL_USER:
		case ACL_GROUP:
			not_equiv = 1;
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm &= (u16)(mode & S_IRWXO);
			mode &= (umode_t)(pa->e_perm | ~S_IRWXO);
			break;
		case ACL_MASK:
			mask_obj = pa;
			not_equiv = 1;
			break;
		default:
			return -EIO;
		}
	}

	// With a mask present the group bits of the mode stand for the mask, so the owning group's
	// entry keeps its permissions.
	posix_acl_entry *limit = mask_obj ? mask_obj : group_obj;
	if (!limit)
		return -EIO;
	limit->e_perm &= (u16)((mode >> 3) & S_IRWXO);
	mode &= (umode_t)((limit->e_perm << 3) | ~S_IRWXG);

	*mode_p = (umode_t)((*mode_p & ~S_IRWXUGO) | mode);
	return not_equiv;
}

// Overwrites permissions where posix_acl_create_masq narrows them: mode 0750 sets owner 7, mask or
// else group 5, other 0. Named entries stay as they are and are limited through the mask.
int posix_acl_chmod_masq(posix_acl *acl, umode_t mode)
{
	posix_acl_entry *group_obj = nullptr, *mask_obj = nullptr;
	for (unsigned i = 0; i < acl->a_count; i++) {
		posix_acl_entry *pa = &acl->a_entries[i];
		switch (pa->e_tag) {
		case ACL_USER_OBJ:
			pa->e_perm = (u16)((mode & S_IRWXU) >> 6);
			break;
		case ACL_USER:
		case ACL_GROUP:
			break;
		case ACL_GROUP_OBJ:
			group_obj = pa;
			break;
		case ACL_MASK:
			mask_obj = pa;
			break;
		case ACL_OTHER:
			pa->e_perm = (u16)(mode & S_IRWXO);
			break;
		default:
			return -EIO;
		}
	}
	posix_acl_entry *target = mask_obj ? mask_obj : group_obj;
	if (!target)
		return -EIO;
	target->e_perm = (u16)((mode & S_IRWXG) >> 3);
	return 0;
}

// Null or a header without entries means no list and returns null; malformed input returns an
// ERR_PTR. Order and permission bits aren't checked here but by posix_acl_valid.
posix_acl *posix_acl_from_xattr(const void *value, size_t size)
{
	if (!value)
		return nullptr;
	if (size < sizeof(posix_acl_xattr_header))
		return static_cast<posix_acl *>(ERR_PTR(-EINVAL));
	posix_acl_xattr_header header;
	// Copied out because the attribute's bytes need not be aligned for the structure.
	memcpy(&header, value, sizeof(header));
	if (le32(header.a_version) != POSIX_ACL_XATTR_VERSION)
		return static_cast<posix_acl *>(ERR_PTR(-EOPNOTSUPP));
	size -= sizeof(posix_acl_xattr_header);
	if (size % sizeof(posix_acl_xattr_entry))
		return static_cast<posix_acl *>(ERR_PTR(-EINVAL));
	size_t count = size / sizeof(posix_acl_xattr_entry);
	if (count == 0)
		return nullptr;
	if (count > 0x7fffffffu / sizeof(posix_acl_entry))
		return static_cast<posix_acl *>(ERR_PTR(-EINVAL));

	posix_acl *acl = posix_acl_alloc((int)count, GFP_KERNEL);
	if (!acl)
		return static_cast<posix_acl *>(ERR_PTR(-ENOMEM));
	const auto *src = static_cast<const unsigned char *>(value) + sizeof(posix_acl_xattr_header);
	for (size_t i = 0; i < count; i++) {
		posix_acl_xattr_entry e;
		memcpy(&e, src + i * sizeof(e), sizeof(e));
		posix_acl_entry *acl_e = &acl->a_entries[i];
		acl_e->e_tag = (s16)le16(e.e_tag);
		acl_e->e_perm = le16(e.e_perm);
		switch (acl_e->e_tag) {
		case ACL_USER_OBJ:
		case ACL_GROUP_OBJ:
		case ACL_MASK:
		case ACL_OTHER:
			// These tags take their id from the inode or need none, so the stored value is
			// ignored.
			acl_e->e_id = ACL_UNDEFINED_ID;
			break;
		case ACL_USER:
		case ACL_GROUP:
			acl_e->e_id = le32(e.e_id);
			break;
		default:
			posix_acl_release(acl);
			return static_cast<posix_acl *>(ERR_PTR(-EINVAL));
		}
	}
	return acl;
}

// A null buffer asks for the size needed, so a caller can allocate and call again. A buffer too
// small gives -ERANGE and is left untouched.
int posix_acl_to_xattr(const posix_acl *acl, void *buffer, size_t size)
{
	size_t real_size = sizeof(posix_acl_xattr_header) + acl->a_count * sizeof(posix_acl_xattr_entry);
	if (!buffer)
		return (int)real_size;
	if (real_size > size)
		return -ERANGE;
	posix_acl_xattr_header header = {le32(POSIX_ACL_XATTR_VERSION)};
	auto *dst = static_cast<unsigned char *>(buffer);
	memcpy(dst, &header, sizeof(header));
	dst += sizeof(header);
	for (unsigned i = 0; i < acl->a_count; i++) {
		posix_acl_xattr_entry e = {le16((u16)acl->a_entries[i].e_tag), le16(acl->a_entries[i].e_perm),
					   le32(acl->a_entries[i].e_id)};
		memcpy(dst + i * sizeof(e), &e, sizeof(e));
	}
	return (int)real_size;
}

}  // extern "C"
