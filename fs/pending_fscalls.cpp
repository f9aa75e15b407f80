// Block-device freezing, which ioctl reaches before the block layer exists.
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/freeze.h>
#include <quorv/fs.h>

extern "C" {

// No super block sits on a block device yet, so nothing calls these with one.
super_block *freeze_bdev(block_device *) { return static_cast<super_block *>(ERR_PTR(-EINVAL)); }
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

// Nothing can be frozen while freeze_bdev refuses, so there is nothing to thaw.
void emergency_thaw_all(void) {}

}
