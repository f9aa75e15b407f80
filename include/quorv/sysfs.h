// The sysfs calls the kobject code makes; without the sysfs file system they do nothing.
#pragma once

#include <quorv/types.h>

extern "C" {
struct kobject;
struct module;
struct sysfs_dirent;

struct attribute {
	const char *name;
	module *owner;
	umode_t mode;
};

struct attribute_group {
	const char *name;
	umode_t (*is_visible)(kobject *, attribute *, int);
	attribute **attrs;
};

struct sysfs_ops {
	ssize_t (*show)(kobject *, attribute *, char *);
	ssize_t (*store)(kobject *, attribute *, const char *, size_t);
};

int sysfs_init(void);
int sysfs_create_dir(kobject *kobj);
void sysfs_remove_dir(kobject *kobj);
int sysfs_rename_dir(kobject *kobj, const char *new_name);
int sysfs_move_dir(kobject *kobj, kobject *new_parent);
int sysfs_create_file(kobject *kobj, const attribute *attr);
void sysfs_remove_file(kobject *kobj, const attribute *attr);
int sysfs_create_group(kobject *kobj, const attribute_group *grp);
void sysfs_remove_group(kobject *kobj, const attribute_group *grp);
}
