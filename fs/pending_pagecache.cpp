// Services the page cache's read and write paths call before their owners exist: access
// times, synchronous writes and asynchronous request completion.
#include <quorv/aio.h>
#include <quorv/errno.h>
#include <quorv/fs.h>

extern "C" {

// Access times are left as they are until the timestamp code exists.
void touch_atime(vfsmount *, dentry *) {}

// Nothing is written back yet: a synchronous file has nothing further to wait for.
int generic_write_sync(file *, loff_t, loff_t) { return 0; }

// No asynchronous I/O engine queues a request yet, so a queued answer cannot be completed.
ssize_t wait_on_sync_kiocb(kiocb *) { return -EIO; }
}
