// Host twin of the asynchronous call pool for device-core tests that start no workers: the core
// synchronises with the pool only on shutdown, and nothing here is ever queued to it.
#include <quorv/async.h>

extern "C" {
void async_synchronize_full(void) {}
}
