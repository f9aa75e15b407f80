// Host stand-in of the stand-alone mounts and of what the mount tree calls in the dentry cache
// and super blocks: names resolve through a table the test fills, dentry references are plain
// counts, and super blocks only count their active users (the tests build dentries by hand).
#include <cstdlib>
#include <cstring>

#include "../harness/host_kernel.h"
#include "vfs_mounts_host.h"

// The C library's blkcnt_t is another type than the kernel's.
#define blkcnt_t quorv_blkcnt_t

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>
#include <quorv/slab.h>
#include <quorv/uaccess.h>

namespace {
struct binding {
	char name[64];
	path p;
};
binding bindings[32];
int nr_bindings;
int remounts;
int last_remount_flags;
vfsmount *(*kern_mount_fn)(const char *, int, const char *, void *);

void vfs_mounts_host_reset()
{
	// Old entries stay in the array but are no longer searched. They hold no references, so there
	// is nothing to drop.
	nr_bindings = 0;
	remounts = 0;
	last_remount_flags = 0;
	kern_mount_fn = nullptr;
}
HOST_RESET_HOOK(vfs_mounts_host_reset);
}

void host_vfs_bind_name(const char *name, const path &p)
{
	// Binding a name again replaces its entry, so kern_path, which stops at the first match, finds
	// the newest path.
	for (int i = 0; i < nr_bindings; i++) {
		if (!strcmp(bindings[i].name, name)) {
			bindings[i].p = p;
			return;
		}
	}
	if (nr_bindings == (int)(sizeof(bindings) / sizeof(bindings[0])))
		abort();
	binding &b = bindings[nr_bindings++];
	// Copies at most 63 bytes; the last byte is never written and stays zero from static storage.
	// Names must be shorter than 64 characters to be matched again.
	strncpy(b.name, name, sizeof(b.name) - 1);
	// Takes no reference: the test must keep the mount and dentry alive while they are bound.
	b.p = p;
}

void host_vfs_set_kern_mount(vfsmount *(*fn)(const char *, int, const char *, void *)) { kern_mount_fn = fn; }
int host_vfs_remounts() { return remounts; }
int host_vfs_last_remount_flags() { return last_remount_flags; }

extern "C" {
spinlock_t dcache_lock = __SPIN_LOCK_UNLOCKED(dcache_lock);

int kern_path(const char *name, unsigned int, path *result)
{
	for (int i = 0; i < nr_bindings; i++) {
		if (!strcmp(bindings[i].name, name)) {
			*result = bindings[i].p;
			// The caller owns this reference and has to drop it.
			path_get(result);
			return 0;
		}
	}
	return -ENOENT;
}

char *getname(const char __user *filename)
{
	auto *buf = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	// Going byte by byte never reads past the terminator, where the next user page might fault.
	// The limit includes the terminator, so 4095 characters fit. The caller releases the buffer
	// with putname.
	for (unsigned i = 0; i < 4096; i++) {
		if (copy_from_user(buf + i, filename + i, 1)) {
			kfree(buf);
			return static_cast<char *>(ERR_PTR(-EFAULT));
		}
		if (!buf[i])
			return buf;
	}
	kfree(buf);
	return static_cast<char *>(ERR_PTR(-ENAMETOOLONG));
}

void putname(const char *name) { kfree(name); }

void dput(dentry *d)
{
	// Reaching zero frees nothing; the dentry still belongs to the test.
	if (d)
		__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
}

int is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	for (dentry *d = new_dentry;; d = d->d_parent) {
		// A dentry counts as lying below itself. The walk ends at a root, which is its own parent.
		if (d == old_dentry)
			return 1;
		if (d == d->d_parent)
			return 0;
	}
}

void deactivate_super(super_block *sb) { __atomic_sub_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST); }

int do_remount_sb(super_block *sb, int flags, void *, int)
{
	remounts++;
	last_remount_flags = flags;
	// Only the bits in MS_RMT_MASK follow the request; all others keep their old values.
	sb->s_flags = (sb->s_flags & ~MS_RMT_MASK) | (flags & MS_RMT_MASK);
	return 0;
}

vfsmount *vfs_kern_mount(file_system_type *type, int flags, const char *name, void *data)
{
	return do_kern_mount(type ? type->name : nullptr, flags, name, data);
}

vfsmount *do_kern_mount(const char *type, int flags, const char *name, void *data)
{
	vfsmount *m = kern_mount_fn ? kern_mount_fn(type, flags, name, data) : nullptr;
	// Callers get an error pointer, never null. An error pointer from the test's function passes
	// through unchanged.
	return m ? m : static_cast<vfsmount *>(ERR_PTR(-ENODEV));
}

int init_rootfs(void) { return 0; }
}
