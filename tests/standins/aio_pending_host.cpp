// Host twin of asynchronous request completion, for tests that run the real page cache with
// its readahead: no engine queues a request, so a queued answer cannot be completed.
#include <quorv/aio.h>
#include <quorv/errno.h>

extern "C" {
ssize_t wait_on_sync_kiocb(kiocb *) { return -EIO; }
}
