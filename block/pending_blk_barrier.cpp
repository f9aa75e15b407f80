// Discards (placeholder until barriers, flushes and discards are built): no queue here can
// discard, so every discard is refused as unsupported.
#include <quorv/blkdev.h>
#include <quorv/errno.h>

extern "C" {
int blkdev_issue_discard(block_device *, sector_t, sector_t, gfp_t, int) { return -EOPNOTSUPP; }
}
