// A sysfs that counts directories and files, keeps symbolic links, and fails a directory, a
// file or a link on request.
#pragma once

// The next sysfs_create_dir of a kobject with this name fails with error (name null: none).
void host_sysfs_fail_dir(const char *name, int error);
// The next sysfs_create_file of an attribute with this name fails with error (name null: none).
void host_sysfs_fail_file(const char *name, int error);
// Directories made and not yet removed.
int host_sysfs_dirs();
// Attribute files made and not yet removed.
int host_sysfs_files();
// The next sysfs_create_link named name fails with error (name null: none).
void host_sysfs_fail_link(const char *name, int error);
// The target of the link name in the directory of kobj, or null.
struct kobject;
kobject *host_sysfs_link(kobject *dir, const char *name);
// Links made and not yet removed.
int host_sysfs_links();
