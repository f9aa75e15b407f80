// The tool stack's side: requests through the guest's control nodes, and the save the guest
// asks for with the suspend call, ending as a cancelled save, a checkpoint (the domain runs
// on where it was) or a restore into a new domain.
#include "xensim.h"

#include <cstring>

#include <asm/page_types.h>
#include <quorv/xen/xen.h>

#include "host_kernel.h"

namespace xensim {
namespace {

toolstack tools_state;

void forget_new_domain_state()
{
	// A new domain: every event channel but the store's is gone (the builder makes the
	// store's anew), no event is pending, no timer armed, every vcpu record is back in the
	// shared page, and the store knows no watches.
	for (size_t p = 1; p < sim().ports.size(); p++)
		if (p != store().port)
			sim().ports[p] = port();
	memset(shared()->evtchn_pending, 0, sizeof(shared()->evtchn_pending));
	sim().singleshot.clear();
	sim().placed.clear();
	store().watches.clear();
}

}  // namespace

toolstack &tools() { return tools_state; }

long suspend_call(unsigned long start_info_mfn)
{
	toolstack &t = tools_state;
	t.suspends++;
	start_info *si = nullptr;
	if (start_info_mfn) {
		// A guest whose frames Xen translates names its own frame.
		auto it = sim().m2p.find(start_info_mfn);
		unsigned long pfn = it == sim().m2p.end() ? start_info_mfn : it->second;
		si = (start_info *)__va(pfn << PAGE_SHIFT);
		t.store_mfn_at_save = si->store_mfn;
	}
	t.shared_info_unmapped = HYPERVISOR_shared_info == &xen_dummy_shared_info;
	if (t.outcome != suspend_outcome::new_domain)
		return 1;
	forget_new_domain_state();
	if (si)
		si->store_mfn = xen_feature(XENFEAT_auto_translated_physmap) ? si->store_mfn : machine_frame(store_ring());
	return 0;
}

void request_shutdown(const std::string &what) { store_write("control/shutdown", what); }
void request_sysrq(char key) { store_write("control/sysrq", std::string(1, key)); }
void set_memory_target(unsigned long long kib) { store_write("memory/target", std::to_string(kib)); }

namespace {
void toolstack_reset() { tools_state = toolstack(); }
HOST_RESET_HOOK(toolstack_reset);
}  // namespace

}  // namespace xensim
