// sysfs attribute groups: a set of text attributes made and removed at once, in the kobject's
// directory or a subdirectory of it, each attribute optionally left out by is_visible.
#include "sysfs.h"

#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kobject.h>
#include <quorv/printk.h>

namespace {
void remove_files(sysfs_dirent *dir_sd, kobject *, const attribute_group *grp)
{
	for (attribute *const *attr = grp->attrs; *attr; attr++)
		sysfs_hash_and_remove(dir_sd, (*attr)->name);
}

int create_files(sysfs_dirent *dir_sd, kobject *kobj, const attribute_group *grp, int update)
{
	int error = 0;
	int i = 0;
	for (attribute *const *attr = grp->attrs; *attr && !error; attr++, i++) {
		umode_t mode = 0;
		// An update removes the old file first: its visibility may have changed.
		if (update)
			sysfs_hash_and_remove(dir_sd, (*attr)->name);
		if (grp->is_visible) {
			mode = grp->is_visible(kobj, *attr, i);
			if (!mode)
				continue;
		}
		error = sysfs_add_file_mode(dir_sd, *attr, SYSFS_KOBJ_ATTR, (umode_t)((*attr)->mode | mode));
	}
	if (error)
		remove_files(dir_sd, kobj, grp);
	return error;
}

int internal_create_group(kobject *kobj, int update, const attribute_group *grp)
{
	if (!sysfs_ve_sb())
		return 0;
	BUG_ON(!kobj || (!update && !kobj->sd));
	// An update of a kobject without a directory has nothing to update.
	if (!kobj->sd)
		return -EINVAL;

	sysfs_dirent *sd;
	int error;
	if (grp->name) {
		error = sysfs_create_subdir(kobj, grp->name, &sd);
		if (error)
			return error;
	} else {
		sd = kobj->sd;
	}
	sysfs_get(sd);
	error = create_files(sd, kobj, grp, update);
	if (error && grp->name)
		sysfs_remove_subdir(sd);
	sysfs_put(sd);
	return error;
}
}  // namespace

extern "C" {
int sysfs_create_group(kobject *kobj, const attribute_group *grp)
{
	return internal_create_group(kobj, 0, grp);
}
EXPORT_SYMBOL(sysfs_create_group);

int sysfs_update_group(kobject *kobj, const attribute_group *grp)
{
	return internal_create_group(kobj, 1, grp);
}
EXPORT_SYMBOL(sysfs_update_group);

void sysfs_remove_group(kobject *kobj, const attribute_group *grp)
{
	if (!sysfs_ve_sb())
		return;
	sysfs_dirent *dir_sd = kobj->sd;
	sysfs_dirent *sd;
	if (grp->name) {
		sd = dir_sd ? sysfs_get_dirent(dir_sd, grp->name) : nullptr;
		if (!sd) {
			WARN(!sd, KERN_WARNING "sysfs group %p not found for kobject '%s'\n", grp,
			     kobject_name(kobj));
			return;
		}
	} else {
		sd = sysfs_get(dir_sd);
		if (!sd)
			return;
	}
	remove_files(sd, kobj, grp);
	if (grp->name)
		sysfs_remove_subdir(sd);
	sysfs_put(sd);
}
EXPORT_SYMBOL(sysfs_remove_group);
}
