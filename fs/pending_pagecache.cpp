// Services the page cache's read and write paths call before their owners exist:
// asynchronous request completion.
#include <quorv/aio.h>
#include <quorv/errno.h>

extern "C" {
// No asynchronous I/O engine queues a request yet, so a queued answer cannot be completed.
ssize_t wait_on_sync_kiocb(kiocb *) { return -EIO; }
}
