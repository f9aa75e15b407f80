// Host twin of the services the file-system core calls, for the write-back tests: as the
// core's own twin (no page cache, no stand-alone mounts, a fixed clock), but with inode
// write-back, the backing devices and the mount tree real.
#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mount.h>
#include <quorv/ramfs.h>
#include <quorv/time.h>

extern "C" {
timespec current_fs_time(super_block *sb)
{
	timespec t = {1000, 123456789};
	if (sb->s_time_gran > 1)
		t.tv_nsec -= t.tv_nsec % (long)sb->s_time_gran;
	return t;
}

// No test here mounts anything: the mount tree is real, stand-alone mounts are not made.
vfsmount *vfs_kern_mount(file_system_type *, int, const char *, void *) { return ERR_PTR(-ENOSYS); }
vfsmount *do_kern_mount(const char *, int, const char *, void *) { return ERR_PTR(-ENOSYS); }
}
