// Host twin of asynchronous I/O's teardown: host programs never set up a context, so an
// address space that goes has none to tear down, and the context code stays out of them.
#include <quorv/aio.h>

extern "C" {
void exit_aio(mm_struct *) {}
}
