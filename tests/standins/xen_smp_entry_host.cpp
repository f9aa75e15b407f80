// Host stand-ins of where a Xen vcpu's own code starts and parks: only their addresses are
// used (in the context given to the simulated hypervisor); a test runs the bring-up itself
// on the vcpu's host thread.
#include <cstdio>
#include <cstdlib>

#include <asm/xen/smp.h>

extern "C" {
void cpu_bringup_and_idle(void)
{
	fprintf(stderr, "cpu_bringup_and_idle entered on the host\n");
	abort();
}

void xen_play_dead(void)
{
	fprintf(stderr, "xen_play_dead entered on the host\n");
	abort();
}
}
