// Xen's side of the guest's memory reservation: frames given back leave the domain, frames
// asked for come from Xen's own pool with fresh machine numbers.
#include "xensim.h"

#include <asm/xen/page.h>
#include <quorv/errno.h>
#include <quorv/xen/balloon.h>

#include "host_kernel.h"

namespace xensim {
namespace {

reservation held;
// Above the frames give_memory and the grant table use, inside the machine-to-physical table.
unsigned long next_mfn = 0xc0000;

void memory_reset()
{
	held = reservation();
	next_mfn = 0xc0000;
}
HOST_RESET_HOOK(memory_reset);

}  // namespace

reservation &memory() { return held; }

long memory_op(const call &c)
{
	auto *r = (xen_memory_reservation *)c.args[1];
	switch (c.args[0]) {
	case XENMEM_decrease_reservation:
		held.decrease_sizes.push_back(r->nr_extents);
		for (u32 i = 0; i < r->nr_extents; i++) {
			// Only the domain's own frames can be given back.
			if (!sim().m2p.count(r->extent_start[i]))
				return i;
			set_m2p(r->extent_start[i], INVALID_P2M_ENTRY);
			held.released.push_back(r->extent_start[i]);
		}
		return r->nr_extents;
	case XENMEM_populate_physmap: {
		held.populate_sizes.push_back(r->nr_extents);
		u32 n = r->nr_extents;
		if (held.populate_grant >= 0 && (u32)held.populate_grant < n)
			n = (u32)held.populate_grant;
		// The list holds the pfns on the way in, the new machine frames on the way out.
		for (u32 i = 0; i < n; i++) {
			unsigned long mfn = next_mfn++;
			set_m2p(mfn, r->extent_start[i]);
			r->extent_start[i] = mfn;
		}
		return n;
	}
	}
	if (sim().unknown)
		return sim().unknown(c);
	return -ENOSYS;
}

}  // namespace xensim
