// The sysfs calls until the file system exists: nothing is created and every call succeeds,
// so kobjects work without it.
#include <quorv/sysfs.h>

int sysfs_init(void) { return 0; }
int sysfs_create_dir(kobject *) { return 0; }
void sysfs_remove_dir(kobject *) {}
int sysfs_rename_dir(kobject *, const char *) { return 0; }
int sysfs_move_dir(kobject *, kobject *) { return 0; }
int sysfs_create_file(kobject *, const attribute *) { return 0; }
void sysfs_remove_file(kobject *, const attribute *) {}
int sysfs_create_group(kobject *, const attribute_group *) { return 0; }
void sysfs_remove_group(kobject *, const attribute_group *) {}
