// Host twin of fs/pending_fscalls.cpp that records what reached it.
#include "fscalls_pending_host.h"
#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>

namespace {
int touches;
dentry *last_touched;
host_fallocate_call last_fallocate;

void fscalls_pending_reset()
{
	touches = 0;
	last_touched = nullptr;
	last_fallocate = {};
}
HOST_RESET_HOOK(fscalls_pending_reset);
}  // namespace

int host_atime_touches() { return touches; }
dentry *host_last_atime_dentry() { return last_touched; }
host_fallocate_call host_last_fallocate() { return last_fallocate; }

extern "C" {

void touch_atime(vfsmount *, dentry *d)
{
	touches++;
	last_touched = d;
}

int filemap_write_and_wait(address_space *) { return 0; }

super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

int do_fallocate(file *, int mode, loff_t offset, loff_t len)
{
	last_fallocate = {mode, offset, len};
	return -EOPNOTSUPP;
}

}
