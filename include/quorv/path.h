// A referenced position in the file tree: a mount and a dentry on it, and the names of such
// positions relative to a task's root.
#pragma once

#include <quorv/compiler.h>

extern "C" {
struct dentry;
struct vfsmount;

struct path {
	vfsmount *mnt;
	dentry *dentry;
};
static_assert(sizeof(path) == 8);

// Take both references; drop both (the dentry first).
void path_get(path *p);
void path_put(path *p);

// The name of p relative to root, built at the end of buffer (none: a reachability check);
// the caller holds dcache_lock. root becomes the global root when p lies beyond it.
char *__d_path(const path *p, path *root, char *buffer, int buflen);
// The name relative to the caller's root, or the dentry's own d_dname.
char *d_path(const path *p, char *buf, int buflen);
// Null when p can be named from the caller's root, else ERR_PTR(-EINVAL).
char *d_root_check(path *p);
// The name relative to the file system's root, ignoring mounts.
char *dentry_path(dentry *d, char *buf, int buflen);
char *dynamic_dname(dentry *d, char *buffer, int buflen, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
long sys_getcwd(char __user *buf, unsigned long size);

// Container areas, following ve_area_access_check (<quorv/ve.h>: bits 0/1 report/refuse
// container tasks outside their area, bits 8/9 host tasks inside one): the check at the end of
// a walk (0 or -EACCES) and the marking of a container's tree with everything mounted below it.
int check_area_access_ve(path *p);
void mark_tree_virtual(path *p);
}

inline bool path_equal(const path *a, const path *b) { return a->mnt == b->mnt && a->dentry == b->dentry; }
