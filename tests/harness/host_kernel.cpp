// The harness every host test binary links: the per-test reset, the CPU number, and the end
// of a BUG on the host.
#include <cstdio>
#include <cstdlib>

#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/smp.h>

namespace {
thread_local int this_cpu;
host_reset_hook *reset_hooks;
host_reset_hook **reset_hooks_tail = &reset_hooks;
}

host_reset_hook::host_reset_hook(void (*f)()) : fn(f), next(nullptr)
{
	*reset_hooks_tail = this;
	reset_hooks_tail = &next;
}

void host_set_cpu(int cpu) { this_cpu = cpu; }

void host_reset()
{
	this_cpu = 0;
	host_log_reset();
	for (host_reset_hook *h = reset_hooks; h; h = h->next)
		h->fn();
}

extern "C" {
int raw_smp_processor_id(void) { return this_cpu; }

void host_bug(const char *file, int line)
{
	fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	abort();
}
}
