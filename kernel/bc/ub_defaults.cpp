// The defaults every new top-level beancounter starts from, set once the object caches exist.
// Apart from the engine because the task limit it reads belongs to task creation.
#include <quorv/beancounter.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>

extern "C" {
void ub_init_late(void) { __ub_init_defaults((unsigned long)(max_threads / 2)); }
}
