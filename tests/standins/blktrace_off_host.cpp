// Host twin of block tracing, for programs whose queues are never traced: no trace attaches,
// notes go nowhere, and the disks' "trace" group holds no attribute. Keeps the tracing core
// and relay out of the block programs.
#include <quorv/blkdev.h>
#include <quorv/blktrace_api.h>
#include <quorv/errno.h>
#include <quorv/sysfs.h>

namespace {
attribute *no_attrs[] = {nullptr};
}  // namespace

attribute_group blk_trace_attr_group = {.name = "trace", .attrs = no_attrs};

int blk_trace_ioctl(block_device *, unsigned int, char __user *) { return -ENOTTY; }
int blk_trace_setup(request_queue *, char *, u32, block_device *, char __user *) { return -ENODEV; }
int blk_trace_startstop(request_queue *, int) { return -EINVAL; }
int blk_trace_remove(request_queue *) { return -EINVAL; }
void blk_trace_shutdown(request_queue *) {}
int blk_trace_init_sysfs(device *) { return 0; }
void blk_trace_remove_sysfs(device *) {}
void blk_add_driver_data(request_queue *, request *, void *, size_t) {}
void __trace_note_message(blk_trace *, const char *, ...) {}
