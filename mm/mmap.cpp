// The address-space mappings: so far the committed-memory counter they are accounted in.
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
