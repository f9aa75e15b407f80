// Host twin of fs/pending_fscalls.cpp apart from touch_atime (atime_pending): page-cache
// write-back, block-device freezing and preallocation, recording preallocation requests.
#include "fscalls_pending_host.h"
#include "host_kernel.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>

namespace {
host_fallocate_call last_fallocate;

void fscalls_pending_reset() { last_fallocate = {}; }
HOST_RESET_HOOK(fscalls_pending_reset);
}  // namespace

host_fallocate_call host_last_fallocate() { return last_fallocate; }

extern "C" {

int filemap_write_and_wait(address_space *) { return 0; }

super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

int do_fallocate(file *, int mode, loff_t offset, loff_t len)
{
	last_fallocate = {mode, offset, len};
	return -EOPNOTSUPP;
}

}
