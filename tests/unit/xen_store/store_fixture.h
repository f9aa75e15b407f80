// The store client's world: the simulated store daemon on the ring, the client's threads as
// host threads, the store port's interrupt delivered through the real event-channel upcall.
// The first test to run starts it the way the kernel does (bus, ring from the start-of-day
// page, threads); later ones restart only the daemon and the threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kthread_host.h"
#include "store_start.h"
#include "xensim.h"

#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kthread.h>
#include <quorv/slab.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

namespace store_world {

// The store port's interrupt as the first start bound it; the harness's reset between tests
// clears interrupt descriptors, so later tests give it back before the client rebinds.
struct saved_binding {
	int irq = -1;
	irq_handler_t handler;
	void *dev_id;
};
inline saved_binding binding;
inline bool started;
inline start_info start;

inline int unregister_device(device *dev, void *)
{
	device_unregister(dev);
	return 0;
}

}  // namespace store_world

class xenstore : public ::testing::Test {
protected:
	void SetUp() override
	{
		using namespace store_world;
		ASSERT_TRUE(store_core_start());
		xensim::xenstored &st = store_daemon_start(start);
		if (!started) {
			ASSERT_EQ(xenbus_init(), 0);
			started = true;
		} else {
			xen_store_evtchn = (int)st.port;
			ASSERT_EQ(xs_init(), 0);
		}
		reader = host_kthread_newest();
		if (binding.irq >= 0) {
			// The client rebound the new port to its interrupt; its handler comes back here.
			set_irq_chip_and_handler_name((unsigned)binding.irq, &xen_dynamic_chip, handle_edge_irq, "event");
			ASSERT_EQ(request_irq((unsigned)binding.irq, binding.handler, 0, "xenbus", binding.dev_id), 0);
		}
		if (binding.irq < 0) {
			binding.irq = irq_from_evtchn(st.port);
			binding.handler = irq_to_desc((unsigned)binding.irq)->action->handler;
			binding.dev_id = irq_to_desc((unsigned)binding.irq)->action->dev_id;
		}
	}
	void TearDown() override
	{
		if (watched("device"))
			unregister_xenbus_watch(&fe_watch);
		bus_for_each_dev(&xenbus_frontend.bus, nullptr, nullptr, store_world::unregister_device);
		kthread_stop(reader);
		kthread_stop(xenwatch_task);
		host_kthreads_reap();
		xensim::sim().deliver = nullptr;
		xensim::sim().on_send = nullptr;
		per_cpu(xen_vcpu, 0) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
		xen_domain_type = XEN_NATIVE;
		xen_start_info = nullptr;
	}
	static std::string read(const char *dir, const char *node)
	{
		unsigned int len = 0;
		auto *v = (char *)xenbus_read(XBT_NIL, dir, node, &len);
		if (IS_ERR(v))
			return "error " + std::to_string(PTR_ERR(v));
		std::string s(v, len);
		kfree(v);
		return s;
	}
	// Whether the daemon holds a watch on path.
	static bool watched(const std::string &path)
	{
		std::lock_guard<std::recursive_mutex> g(xensim::lock());
		for (const auto &w : xensim::store().watches)
			if (w.first == path)
				return true;
		return false;
	}
	// Generous: the suspend path takes seconds on a loaded machine.
	static bool wait_for(const std::function<bool()> &cond)
	{
		for (int i = 0; i < 6000 && !cond(); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		return cond();
	}
	// Waits until the watch thread has handled every event queued so far.
	static void settle()
	{
		static xenbus_watch marker;
		static std::atomic<bool> fired;
		fired = false;
		marker.node = "settle";
		marker.callback = [](xenbus_watch *, const char **, unsigned int) { fired = true; };
		ASSERT_EQ(register_xenbus_watch(&marker), 0);
		ASSERT_TRUE(wait_for([] { return fired.load(); }));
		unregister_xenbus_watch(&marker);
	}
	task_struct *reader;
};
