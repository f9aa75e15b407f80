// Host twin of fs/pending_fscalls.cpp apart from touch_atime (atime_pending): page-cache
// write-back and block-device freezing.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>

extern "C" {

int filemap_write_and_wait(address_space *) { return 0; }

super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

}
