// sysfs: the file system through which kobjects show themselves. Directories for kobjects,
// text and binary attribute files, attribute groups and links between kobjects.
#pragma once

#include <quorv/types.h>

extern "C" {
struct file_system_type;
struct kobject;
struct module;
struct sysfs_dirent;
struct vm_area_struct;

struct attribute {
	const char *name;
	module *owner;
	umode_t mode;  // the low 12 bits are used
};

struct attribute_group {
	const char *name;  // subdirectory, or empty for the kobject's own directory
	// Extra mode bits for attribute n; 0 leaves it out.
	umode_t (*is_visible)(kobject *, attribute *, int);
	attribute **attrs;  // ends with an empty entry
};

struct bin_attribute {
	attribute attr;
	size_t size;  // file size; 0: unbounded
	void *private_;  // `private` is a C++ keyword
	ssize_t (*read)(kobject *kobj, bin_attribute *attr, char *buf, loff_t off, size_t count);
	ssize_t (*write)(kobject *kobj, bin_attribute *attr, char *buf, loff_t off, size_t count);
	int (*mmap)(kobject *kobj, bin_attribute *attr, vm_area_struct *vma);
};

struct sysfs_ops {
	ssize_t (*show)(kobject *, attribute *, char *);
	ssize_t (*store)(kobject *, attribute *, const char *, size_t);
};

// The host's file system type; containers register private copies of it.
extern file_system_type sysfs_fs_type;

int sysfs_init(void);

// Directories of kobjects.
int sysfs_create_dir(kobject *kobj);
void sysfs_remove_dir(kobject *kobj);
int sysfs_rename_dir(kobject *kobj, const char *new_name);
int sysfs_move_dir(kobject *kobj, kobject *new_parent);

// Text attributes.
int sysfs_create_file(kobject *kobj, const attribute *attr);
void sysfs_remove_file(kobject *kobj, const attribute *attr);
int sysfs_add_file_to_group(kobject *kobj, const attribute *attr, const char *group);
void sysfs_remove_file_from_group(kobject *kobj, const attribute *attr, const char *group);
int sysfs_chmod_file(kobject *kobj, attribute *attr, umode_t mode);

// Attribute groups.
int sysfs_create_group(kobject *kobj, const attribute_group *grp);
int sysfs_update_group(kobject *kobj, const attribute_group *grp);
void sysfs_remove_group(kobject *kobj, const attribute_group *grp);

// Waking the pollers of an attribute (dir and attr may be empty).
void sysfs_notify(kobject *kobj, const char *dir, const char *attr);
void sysfs_notify_dirent(sysfs_dirent *sd);

// Runs func(data) later from a worker, so that a store may remove its own kobject:
// 0, -ENODEV (owner going away), -EAGAIN (one already pending for kobj), -ENOMEM.
int sysfs_schedule_callback(kobject *kobj, void (*func)(void *), void *data, module *owner);

// Binary attributes.
int sysfs_create_bin_file(kobject *kobj, bin_attribute *attr);
void sysfs_remove_bin_file(kobject *kobj, bin_attribute *attr);

// Links (kobj empty: in the sysfs root).
int sysfs_create_link(kobject *kobj, kobject *target, const char *name);
int sysfs_create_link_nowarn(kobject *kobj, kobject *target, const char *name);
void sysfs_remove_link(kobject *kobj, const char *name);

// Nodes by name, with a reference; sysfs_get and sysfs_put accept an empty node.
sysfs_dirent *sysfs_get_dirent(sysfs_dirent *parent_sd, const char *name);
sysfs_dirent *sysfs_get(sysfs_dirent *sd);
void sysfs_put(sysfs_dirent *sd);

// Prints the path of the last attribute file opened (when the kernel dies).
void sysfs_printk_last_file(void);
}
