// The sysfs calls until the file system exists: nothing is created and every call succeeds,
// so kobjects work without it.
#include <quorv/errno.h>
#include <quorv/sysfs.h>

// Stands in for the sysfs interface with calls that keep no state: they ignore their arguments,
// leave the kobject untouched and mostly return zero. Creation and removal therefore pair up in
// any order.
int sysfs_init(void) { return 0; }
int sysfs_create_dir(kobject *) { return 0; }
void sysfs_remove_dir(kobject *) {}
int sysfs_rename_dir(kobject *, const char *) { return 0; }
int sysfs_move_dir(kobject *, kobject *) { return 0; }
int sysfs_create_file(kobject *, const attribute *) { return 0; }
void sysfs_remove_file(kobject *, const attribute *) {}
int sysfs_add_file_to_group(kobject *, const attribute *, const char *) { return 0; }
void sysfs_remove_file_from_group(kobject *, const attribute *, const char *) {}
int sysfs_chmod_file(kobject *, attribute *, umode_t) { return 0; }
int sysfs_create_group(kobject *, const attribute_group *) { return 0; }
int sysfs_update_group(kobject *, const attribute_group *) { return 0; }
void sysfs_remove_group(kobject *, const attribute_group *) {}
void sysfs_notify(kobject *, const char *, const char *) {}
void sysfs_notify_dirent(sysfs_dirent *) {}
// The exception that reports failure: the callback is neither kept nor run, and zero would tell
// the caller it had been scheduled.
int sysfs_schedule_callback(kobject *, void (*)(void *), void *, module *) { return -ENOSYS; }
int sysfs_create_bin_file(kobject *, bin_attribute *) { return 0; }
void sysfs_remove_bin_file(kobject *, bin_attribute *) {}
int sysfs_create_link(kobject *, kobject *, const char *) { return 0; }
int sysfs_create_link_nowarn(kobject *, kobject *, const char *) { return 0; }
void sysfs_remove_link(kobject *, const char *) {}
// Every name is reported as not found, so callers must handle null here.
sysfs_dirent *sysfs_get_dirent(sysfs_dirent *, const char *) { return nullptr; }
// Hands the pointer back uncounted, null included, which matches sysfs_put doing nothing.
sysfs_dirent *sysfs_get(sysfs_dirent *sd) { return sd; }
void sysfs_put(sysfs_dirent *) {}
void sysfs_printk_last_file(void) {}
