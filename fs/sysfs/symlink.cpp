// sysfs symbolic links: from one kobject's directory to another's, read back as a path relative
// to the link's directory.
#include "sysfs.h"

#include <asm/page_types.h>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/kobject.h>
#include <quorv/namei.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {
// Room for a link body: one page.
constexpr size_t SYSFS_LINK_MAX = PAGE_SIZE;

int sysfs_do_create_link(kobject *kobj, kobject *target, const char *name, int warn)
{
	if (!sysfs_ve_sb())
		return 0;
	BUG_ON(!name);

	sysfs_dirent *parent_sd = kobj ? kobj->sd : sysfs_ve_root();
	sysfs_dirent *target_sd = nullptr;
	sysfs_dirent *sd = nullptr;
	sysfs_addrm_cxt acxt;
	int error = -EFAULT;
	if (!parent_sd)
		goto out_put;

	// The target's directory cannot go while the reference is taken.
	spin_lock(&sysfs_assoc_lock);
	if (target->sd)
		target_sd = sysfs_get(target->sd);
	spin_unlock(&sysfs_assoc_lock);
	error = -ENOENT;
	if (!target_sd)
		goto out_put;

	error = -ENOMEM;
	sd = sysfs_new_dirent(name, S_IFLNK | S_IRWXUGO, SYSFS_KOBJ_LINK);
	if (!sd)
		goto out_put;
	sd->s_symlink.target_sd = target_sd;
	target_sd = nullptr;  // the link node holds it now

	sysfs_addrm_start(&acxt, parent_sd);
	error = warn ? sysfs_add_one(&acxt, sd) : __sysfs_add_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	if (error)
		goto out_put;
	return 0;

out_put:
	sysfs_put(target_sd);
	sysfs_put(sd);
	return error;
}

// Writes the path from the directory parent_sd to target_sd into path (SYSFS_LINK_MAX bytes,
// zeroed).
int sysfs_get_target_path(sysfs_dirent *parent_sd, sysfs_dirent *target_sd, char *path)
{
	if (!target_sd->s_parent)
		return -EINVAL;
	sysfs_dirent *base = parent_sd;
	char *s = path;

	// Up from the link's directory to the first common ancestor.
	while (base->s_parent) {
		sysfs_dirent *t = target_sd->s_parent;
		while (t->s_parent && base != t)
			t = t->s_parent;
		if (base == t)
			break;
		if ((size_t)(s - path) + 3 >= SYSFS_LINK_MAX)
			return -ENAMETOOLONG;
		memcpy(s, "../", 3);
		s += 3;
		base = base->s_parent;
	}

	// Down from there to the target.
	size_t len = 0;
	for (sysfs_dirent *sd = target_sd; sd->s_parent && sd != base; sd = sd->s_parent)
		len += strlen(sd->s_name) + 1;
	if (len < 2)
		return -EINVAL;
	len--;
	// The text and its terminating zero must fit.
	if ((size_t)(s - path) + len >= SYSFS_LINK_MAX)
		return -ENAMETOOLONG;

	for (sysfs_dirent *sd = target_sd; sd->s_parent && sd != base; sd = sd->s_parent) {
		size_t slen = strlen(sd->s_name);
		len -= slen;
		memcpy(s + len, sd->s_name, slen);
		if (len)
			s[--len] = '/';
	}
	return 0;
}

int sysfs_getlink(dentry *dentry, char *path)
{
	auto *sd = static_cast<sysfs_dirent *>(dentry->d_fsdata);
	mutex_lock(&sysfs_mutex);
	int error = sysfs_get_target_path(sd->s_parent, sd->s_symlink.target_sd, path);
	mutex_unlock(&sysfs_mutex);
	return error;
}
}  // namespace

extern "C" {
int sysfs_create_link(kobject *kobj, kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, 1);
}
EXPORT_SYMBOL(sysfs_create_link);

int sysfs_create_link_nowarn(kobject *kobj, kobject *target, const char *name)
{
	return sysfs_do_create_link(kobj, target, name, 0);
}
EXPORT_SYMBOL(sysfs_create_link_nowarn);

void sysfs_remove_link(kobject *kobj, const char *name)
{
	if (!sysfs_ve_sb())
		return;
	sysfs_hash_and_remove(kobj ? kobj->sd : sysfs_ve_root(), name);
}
EXPORT_SYMBOL(sysfs_remove_link);

void *sysfs_follow_link(dentry *dentry, nameidata *nd)
{
	int error = -ENOMEM;
	auto *page = static_cast<char *>(kzalloc(SYSFS_LINK_MAX, GFP_KERNEL));
	if (page) {
		error = sysfs_getlink(dentry, page);
		if (error < 0)
			kfree(page);
	}
	nd_set_link(nd, error ? static_cast<char *>(ERR_PTR(error)) : page);
	return nullptr;
}

void sysfs_put_link(dentry *, nameidata *nd, void *)
{
	char *page = nd_get_link(nd);
	if (!IS_ERR(page))
		kfree(page);
}

const inode_operations sysfs_symlink_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = sysfs_follow_link,
	.put_link = sysfs_put_link,
	.setxattr = sysfs_setxattr,
};
}
