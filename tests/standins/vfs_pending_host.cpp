// Host twin of the file-system core's pending services: no page cache, no
// mount records; what the core hands them is recorded for the tests.
#include "host_kernel.h"
#include "vfs_pending_host.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/ramfs.h>
#include <quorv/time.h>

namespace {
super_block *last_attached;

void vfs_pending_host_reset()
{
	last_attached = nullptr;
}
HOST_RESET_HOOK(vfs_pending_host_reset);
}  // namespace

super_block *host_last_attached_sb() { return last_attached; }

extern "C" {
void truncate_inode_pages(address_space *, loff_t) {}

int simple_set_mnt(vfsmount *, super_block *sb)
{
	last_attached = sb;
	return 0;
}

int page_symlink(inode *, const char *, int) { return -ENOSYS; }

void mnt_init(void) { init_rootfs(); }

vfsmount *vfs_kern_mount(file_system_type *, int, const char *, void *) { return ERR_PTR(-ENOSYS); }
}
