// Vcpus plugged and unplugged by the tool stack through the store: the availability values the
// guest understands, the message for one it does not, and the watch set up once the store is up.
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cpu_down_record_host.h"
#include "host_kernel.h"
#include "kthread_host.h"
#include "xensim.h"

#include <asm/irqflags.h>
#include <asm/xen/smp.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kthread.h>
#include <quorv/workqueue.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xenbus.h>
#include <quorv/xen/xen.h>

namespace {

TEST(xen_hotplug, AvailabilityNodesPlugAndUnplugVcpus)
{
	HYPERVISOR_shared_info = xensim::shared();
	per_cpu(xen_vcpu, 0) = &xensim::shared()->vcpu_info[0];
	xen_init_IRQ();
	xensim::xenstored &st = xensim::store_start();
	xen_store_evtchn = (int)st.port;
	xen_store_interface = xensim::store_ring();
	xensim::sim().deliver = [] {
		// The test's thread, the reader and the probe's worker all take upcalls as CPU 0:
		// one at a time, as the processor would. Two at once share its nesting count, and
		// the one that sees it taken leaves an event that the other's loop no longer finds.
		static std::recursive_mutex upcall_lock;
		std::lock_guard<std::recursive_mutex> g(upcall_lock);
		unsigned long flags;
		local_irq_save(flags);
		xen_evtchn_do_upcall(nullptr);
		local_irq_restore(flags);
	};
	ASSERT_EQ(xs_init(), 0);
	task_struct *reader = host_kthread_newest();
	// A repeated run: the harness's reset took the store port's interrupt handler away, and
	// the client's rebinding of the new port finds the old interrupt; its handler goes back.
	static irq_handler_t store_handler;
	static void *store_dev;
	int irq = irq_from_evtchn(st.port);
	if (store_handler) {
		set_irq_chip_and_handler_name((unsigned)irq, &xen_dynamic_chip, handle_edge_irq, "event");
		ASSERT_EQ(request_irq((unsigned)irq, store_handler, 0, "xenbus", store_dev), 0);
	} else {
		store_handler = irq_to_desc((unsigned)irq)->action->handler;
		store_dev = irq_to_desc((unsigned)irq)->action->dev_id;
	}
	cpumask saved_possible = *cpu_possible_mask, saved_present = *cpu_present_mask;
	set_cpu_possible(1, true);
	set_cpu_possible(2, true);
	set_cpu_present(1, false);
	set_cpu_present(2, true);
	set_cpu_online(2, true);

	static const struct {
		const char *value;  // nullptr: no node
		int online;
		const char *message;
	} values[] = {
		{"online", 1, nullptr},
		{"offline", 0, nullptr},
		{"sleepy", -EINVAL, "XENBUS: unknown state(sleepy) on CPU1"},
		{"a-value-much-longer-than-any-state", -EINVAL, "unknown state(a-value-much-lo) on CPU1"},
		{nullptr, -ENOENT, "XENBUS: Unable to read cpu state"},
	};
	for (const auto &v : values) {
		SCOPED_TRACE(v.value ? v.value : "(none)");
		host_log_clear();
		if (v.value)
			xensim::store_write("cpu/1/availability", v.value);
		else
			xensim::store_remove("cpu/1/availability");
		EXPECT_EQ(vcpu_online(1), v.online);
		if (v.message) {
			EXPECT_NE(host_log().find(v.message), std::string::npos) << host_log();
		}
	}

	// The watch: registered once the store is up, it fires for the current nodes at once; CPU 2
	// is offline there, so it leaves the present set, and CPU 1 joins it when plugged.
	xensim::store_write("cpu/1/availability", "offline");
	xensim::store_write("cpu/2/availability", "offline");
	setup_cpu_watcher();
	EXPECT_FALSE(cpu_present(2));
	EXPECT_FALSE(cpu_online(2));
	EXPECT_EQ(host_cpus_taken_down(), std::vector<unsigned int>{2});
	xensim::store_write("cpu/1/availability", "online");
	for (int i = 0; i < 20000 && !cpu_present(1); i++)
		usleep(1000);
	EXPECT_TRUE(cpu_present(1));
	// A value the guest does not know changes nothing.
	xensim::store_write("cpu/1/availability", "sleepy");
	xensim::store_write("cpu/2/availability", "sleepy");
	for (int i = 0; i < 20000 && host_log().find("unknown state(sleepy) on CPU2") == std::string::npos; i++)
		usleep(1000);
	EXPECT_TRUE(cpu_present(1));
	EXPECT_FALSE(cpu_present(2));
	// A CPU Xen does not have is never plugged, nor one past every CPU number.
	xensim::store_write("cpu/5/availability", "online");
	xensim::store_write("cpu/4294967295/availability", "online");
	xensim::store_write("cpu/1/availability", "offline");
	for (int i = 0; i < 20000 && cpu_present(1); i++)
		usleep(1000);
	EXPECT_FALSE(cpu_present(1));
	EXPECT_FALSE(cpu_present(5));

	// The store's first interrupt queued the device probe, whose requests need the reader:
	// it ends before the reader does, or its request waits for good and the next run's reset
	// waits on it.
	flush_scheduled_work();
	unregister_xenbus_watch(&cpu_watch);
	kthread_stop(reader);
	kthread_stop(xenwatch_task);
	host_kthreads_reap();
	xensim::sim().deliver = nullptr;
	per_cpu(xen_vcpu, 0) = nullptr;
	HYPERVISOR_shared_info = &xen_dummy_shared_info;
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++) {
		set_cpu_possible(cpu, cpumask_test_cpu(cpu, &saved_possible));
		set_cpu_present(cpu, cpumask_test_cpu(cpu, &saved_present));
		set_cpu_online(cpu, false);
	}
}

}  // namespace
