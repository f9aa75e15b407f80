// Host twin of asynchronous I/O's teardown: host programs never set up a context, so an
// address space that goes has none to tear down, and the context code stays out of them. The
// bound on the contexts stays at its default, with none counted.
#include <quorv/aio.h>
#include <quorv/spinlock.h>

extern "C" {
void exit_aio(mm_struct *) {}
unsigned long aio_nr;
unsigned long aio_max_nr = 0x10000;
DEFINE_SPINLOCK(aio_nr_lock);
}
