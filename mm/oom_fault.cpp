// A page fault that found no memory. Kept apart from the allocator's out-of-memory hooks so
// that the page allocator does not reach the signal code.
#include <quorv/oom.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

extern "C" {
// Without a victim to choose, retrying the access would fail again for ever: the task that
// faulted goes.
void pagefault_out_of_memory(void) { force_sig(SIGKILL, current); }
}
