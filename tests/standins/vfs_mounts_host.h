// The path walk and the dentry and super-block services the mount tree calls, for tests that
// build their own small trees of dentries.
#pragma once

#include <quorv/path.h>

// kern_path resolves name to p (taking references) until the next test or a new binding.
void host_vfs_bind_name(const char *name, const path &p);
// What do_kern_mount returns for the next calls (a null mount: -ENODEV).
void host_vfs_set_kern_mount(vfsmount *(*fn)(const char *type, int flags, const char *name, void *data));
// Calls of do_remount_sb since the test began, and the flags of the last one.
int host_vfs_remounts();
int host_vfs_last_remount_flags();
