// The simulated oguest host (see oguest_host.h).
#include "oguest_host.h"

#include "hypercall_host.h"

namespace {
// The ring position the host runs next; it follows the guest's, which lives as long as the
// program.
unsigned host_next;
}

oguest_sim_host::oguest_sim_host()
{
	run_ring();  // what an earlier host left queued is not this one's
	calls.clear();
	oguest_data.irq_pending = 0;
	host_set_oguest_hypercall([this](unsigned long nr, unsigned long a1, unsigned long a2, unsigned long a3,
					 unsigned long a4) { return hypercall(nr, a1, a2, a3, a4); });
}

oguest_sim_host::~oguest_sim_host() { host_set_oguest_hypercall(nullptr); }

unsigned oguest_sim_host::queued() const
{
	unsigned n = 0;
	for (u8 status : oguest_data.hcall_status)
		n += status == 0;
	return n;
}

void oguest_sim_host::run_ring()
{
	while (__atomic_load_n(&oguest_data.hcall_status[host_next], __ATOMIC_ACQUIRE) == 0) {
		const hcall_args &a = oguest_data.hcalls[host_next];
		calls.push_back({a.arg0, a.arg1, a.arg2, a.arg3, a.arg4, true});
		__atomic_store_n(&oguest_data.hcall_status[host_next], OGUEST_HCALL_SLOT_FREE, __ATOMIC_RELEASE);
		host_next = (host_next + 1) % OGUEST_HCALL_RING_SIZE;
	}
}

unsigned long oguest_sim_host::hypercall(unsigned long nr, unsigned long a1, unsigned long a2, unsigned long a3,
					 unsigned long a4)
{
	if (nr == OGUEST_HCALL_FLUSH_ASYNC) {
		if (runs_ring)
			run_ring();
		return 0;
	}
	calls.push_back({nr, a1, a2, a3, a4, false});
	return 0;
}
