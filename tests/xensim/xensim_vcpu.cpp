// The simulated hypervisor's vcpu operations: a context is taken once per vcpu (a second
// initialise is refused, as Xen does for a vcpu that has one), and bringing a vcpu up starts
// a host thread that runs the guest's entry as that CPU.
#include "xensim_vcpu.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/xen/smp.h>
#include <quorv/xen/events.h>

namespace xensim {
namespace {

vcpus the_vcpus;
std::vector<std::thread> threads;

void vcpu_reset()
{
	join_vcpus();
	the_vcpus = vcpus();
}
HOST_RESET_HOOK(vcpu_reset);

}  // namespace

vcpus &vcpu_state() { return the_vcpus; }

void join_vcpus()
{
	for (std::thread &t : threads)
		t.join();
	threads.clear();
}

bool vcpu_op(unsigned long cmd, unsigned int id, void *arg, long &result)
{
	if (cmd != VCPUOP_initialise && cmd != VCPUOP_up && cmd != VCPUOP_down && cmd != VCPUOP_is_up)
		return false;
	if (cmd == VCPUOP_down)
		sim().vcpus_down.push_back((int)id);
	if (id >= the_vcpus.count) {
		result = -ENOENT;
		return true;
	}
	vcpu_record &v = the_vcpus.vcpu[id];
	result = 0;
	switch (cmd) {
	case VCPUOP_initialise:
		if (v.initialised) {
			result = -EEXIST;
			break;
		}
		v.initialised = true;
		v.initialisations++;
		v.context.assign((unsigned char *)arg, (unsigned char *)arg + sizeof(vcpu_guest_context));
		break;
	case VCPUOP_up:
		if (!v.initialised) {
			result = -EINVAL;
			break;
		}
		if (!v.up && the_vcpus.entry) {
			auto entry = the_vcpus.entry;
			threads.emplace_back([entry, id] {
				host_set_cpu((int)id);
				entry(id);
			});
		}
		v.up = true;
		break;
	case VCPUOP_down:
		v.up = false;
		break;
	default:
		result = v.up;
		break;
	}
	return true;
}

}  // namespace xensim
