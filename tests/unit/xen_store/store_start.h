// What the store client starts on, the way the kernel starts it: the device model and the
// hypervisor's buses once per program; then the event channels over the simulator's
// shared-info page, the simulated daemon started with its port and ring in the start-of-day
// page, and due upcalls delivered through the real event-channel upcall. The caller starts
// the client itself.
#pragma once

#include <mutex>
#include "xensim.h"
#include "../../../drivers/base/base.h"

#include <asm/irqflags.h>
#include <quorv/idr.h>
#include <quorv/percpu.h>
#include <quorv/sysdev.h>
#include <quorv/timer.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

// False when the device model or the hypervisor's buses did not start.
inline bool store_core_start()
{
	static bool up = [] {
		idr_init_cache();
		init_timers();
		return !devices_init() && !buses_init() && !classes_init() && !hypervisor_init() && !system_bus_init();
	}();
	return up;
}

inline xensim::xenstored &store_daemon_start(start_info &start)
{
	HYPERVISOR_shared_info = xensim::shared();
	per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
	xen_init_IRQ();
	xensim::xenstored &st = xensim::store_start();
	xen_domain_type = XEN_PV_DOMAIN;
	start.store_evtchn = st.port;
	start.store_mfn = xensim::machine_frame(xensim::store_ring());
	xen_start_info = &start;
	xensim::sim().deliver = [] {
		// The test's thread, the store's reader and the workers all take upcalls as CPU 0:
		// one at a time, as the processor would. Two at once share its nesting count, and
		// the one that sees it taken leaves an event that the other's loop no longer finds.
		static std::recursive_mutex upcall_lock;
		std::lock_guard<std::recursive_mutex> g(upcall_lock);
		unsigned long flags;
		local_irq_save(flags);
		xen_evtchn_do_upcall(nullptr);
		local_irq_restore(flags);
	};
	return st;
}
