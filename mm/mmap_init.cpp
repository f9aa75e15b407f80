// The committed-memory counter that accountable mappings are charged to, set up at start-up.
#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>

extern "C" {
percpu_counter vm_committed_as;

void mmap_init(void)
{
	int ret = percpu_counter_init(&vm_committed_as, 0);
	// Start-up cannot go on without the commitment count.
	BUG_ON(ret);
}
}
