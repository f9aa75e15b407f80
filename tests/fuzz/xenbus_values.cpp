// Store values as the simulated store daemon serves them over the ring, read by the guest's
// own consumers: a device's "state" (and its name), the backend details, the control node's
// shutdown and SysRq requests, the balloon target and a vcpu's availability under a watch
// path of the input's. The replies are taken from the ring by the client's reader as the
// daemon answers; every value gives a clear error or a result, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "cpu_down_record_host.h"
#include "host_kernel.h"
#include "power_requests_host.h"
#include "xensim.h"

#include <asm/xen/smp.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/slab.h>
#include <quorv/xen/balloon.h>
#include <quorv/xen/events.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

namespace {

std::function<void(uint32_t)> daemon;

// The reader thread's work, done when the daemon signals: every whole message on the ring
// goes to its waiter. Its own signals back to the daemon come here again and are left to it.
void daemon_then_reader(uint32_t port)
{
	static bool reading;
	daemon(port);
	if (reading)
		return;
	reading = true;
	while (xb_data_to_read() && process_msg() == 0)
		;
	reading = false;
}

void connect(void)
{
	host_reset();
	HYPERVISOR_shared_info = xensim::shared();
	per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
	xen_init_IRQ();
	xensim::xenstored &st = xensim::store_start();
	daemon = xensim::sim().on_send;
	xensim::sim().on_send = daemon_then_reader;
	xen_domain_type = XEN_PV_DOMAIN;
	xen_store_evtchn = (int)st.port;
	xen_store_interface = xensim::store_ring();
	xenstored_ready = 1;
	if (xb_init_comms() != 0)
		__builtin_trap();
	set_cpu_possible(1, true);
}

void store(const std::string &path, const std::string &value)
{
	std::lock_guard<std::recursive_mutex> g(xensim::lock());
	xensim::store().nodes[path] = value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The consumer, then a watch path up to a NUL, then the value (no longer than the store
	// takes).
	if (size < 1)
		return 0;
	static bool connected = (connect(), true);
	(void)connected;
	host_log_reset();
	host_power() = host_power_record();
	host_cpus_taken_down().clear();
	unsigned int consumer = data[0];
	std::string rest((const char *)data + 1, size - 1);
	size_t nul = rest.find('\0');
	std::string path = nul == std::string::npos ? rest : rest.substr(0, nul);
	std::string value = nul == std::string::npos ? "" : rest.substr(nul + 1);
	if (value.size() > XENSTORE_PAYLOAD_MAX)
		return 0;
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		xensim::store().nodes.clear();
	}

	switch (consumer % 6) {
	case 0: {
		store("device/vfb/0/state", value);
		xenbus_state state = xenbus_read_driver_state("device/vfb/0");
		if (!xenbus_strstate(state))
			__builtin_trap();
		break;
	}
	case 1: {
		store("device/vkbd/0/backend-id", value);
		store("device/vkbd/0/backend", value);
		int id = -1;
		char *backend = nullptr;
		int err = xenbus_gather(XBT_NIL, "device/vkbd/0", "backend-id", "%i", &id, "backend", nullptr,
					&backend, nullptr);
		if (!err && strlen(backend) > value.size())
			__builtin_trap();
		if (!err)
			kfree(backend);
		break;
	}
	case 2: {
		// The save is a whole-domain operation of its own; every other request is taken here.
		if (!strcmp(value.c_str(), "suspend"))
			return 0;
		store("control/shutdown", value);
		const char *vec[] = {"control/shutdown", ""};
		shutting_down = SHUTDOWN_INVALID;
		shutdown_watch.callback(&shutdown_watch, vec, 2);
		shutting_down = SHUTDOWN_INVALID;
		break;
	}
	case 3: {
		store("control/sysrq", value);
		const char *vec[] = {"control/sysrq", ""};
		sysrq_watch.callback(&sysrq_watch, vec, 2);
		break;
	}
	case 4: {
		store("memory/target", value);
		const char *vec[] = {"memory/target", ""};
		target_watch.callback(&target_watch, vec, 2);
		break;
	}
	case 5: {
		store(path, value);
		const char *vec[] = {path.c_str(), ""};
		cpu_watch.callback(&cpu_watch, vec, 2);
		break;
	}
	}
	// Nothing is left half-read on the ring.
	if (xb_data_to_read())
		__builtin_trap();
	return 0;
}
