// Host twin of fs/pending_fscalls.cpp: block-device freezing.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>

extern "C" {

super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

}
