// Stands in for the block-I/O controller until it exists: no weight can be set.
#include <quorv/blk-cgroup.h>
#include <quorv/errno.h>

extern "C" int blkiocg_set_weight(cgroup *, u64) { return -ENOSYS; }
