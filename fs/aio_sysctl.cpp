// The system-wide bound on asynchronous I/O contexts; apart from the context code, so that the
// settings tree does not pull it in.
#include <quorv/aio.h>

extern "C" {
unsigned long aio_nr;  // sum of the live contexts' sizes
unsigned long aio_max_nr = 0x10000;
DEFINE_SPINLOCK(aio_nr_lock);
}
