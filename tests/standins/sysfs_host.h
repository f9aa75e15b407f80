// A sysfs that only counts directories and files, and fails a directory on request.
#pragma once

// The next sysfs_create_dir of a kobject with this name fails with error (name null: none).
void host_sysfs_fail_dir(const char *name, int error);
// Directories made and not yet removed.
int host_sysfs_dirs();
// Attribute files made and not yet removed.
int host_sysfs_files();
