// The IPv4 family started once per program on the loopback device of the initial namespace,
// lo up with 127.0.0.1/8 (every 127/8 address is local), on top of the netlink world.
#pragma once

#include "netlink_world.h"
#include "percpu_host.h"

#include <cstring>
#include <vector>

#include <quorv/device.h>
#include <quorv/fib_rules.h>
#include <quorv/inet_sock.h>
#include <quorv/inetdevice.h>
#include <quorv/interrupt.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netfilter.h>
#include <quorv/percpu.h>
#include <quorv/rtnetlink.h>
#include <quorv/smp.h>
#include <quorv/timer.h>

// The start-up runs once per program, but every test gets fresh per-CPU areas and an empty
// softirq table: what the start-up left there (the receive queues, the NET_RX and NET_TX
// handlers) is saved once and put back for each test, and its per-CPU counters are kept.
class StartupState {
public:
	void save()
	{
		host_percpu_keep_allocated();
		size_t size = (size_t)(__per_cpu_end - __per_cpu_start);
		for (int cpu = 0; cpu < NR_CPUS; cpu++) {
			const u8 *unit = (const u8 *)__per_cpu_start + __per_cpu_offset[cpu];
			units[cpu].assign(unit, unit + size);
		}
		memcpy(vec, softirq_vec, sizeof(vec));
	}
	// Only the test thread's CPU: packets are sent and received there, while the areas of the
	// others may be in use by the host's worker threads.
	void restore()
	{
		int cpu = smp_processor_id();
		memcpy((u8 *)__per_cpu_start + __per_cpu_offset[cpu], units[cpu].data(), units[cpu].size());
		memcpy(softirq_vec, vec, sizeof(vec));
	}

private:
	std::vector<u8> units[NR_CPUS];
	softirq_action vec[NR_SOFTIRQS];
};

class InetWorld : public NetlinkWorld {
protected:
	void SetUp() override
	{
		NetlinkWorld::SetUp();
		static bool ready;
		if (!ready) {
			ASSERT_EQ(devices_init(), 0);
			ASSERT_EQ(classes_init(), 0);
			ASSERT_EQ(net_dev_init(), 0);
			ASSERT_EQ(net_sysctl_init(), 0);
			ASSERT_EQ(fib_rules_init(), 0);
			// The peer store and reassembly arm timers at start-up.
			init_timers();
			// The packet filter's hook lists, empty.
			for (auto &hook : nf_hooks[NFPROTO_IPV4])
				INIT_LIST_HEAD(&hook);
			ASSERT_EQ(inet_init(), 0);
			lo = init_net.loopback_dev;
			rtnl_lock();
			ASSERT_EQ(dev_change_flags(lo, lo->flags | IFF_UP), 0);
			rtnl_unlock();
			startup.save();
			fake_machine::keep_taken();
			ready = true;
		} else {
			startup.restore();
		}
		lo = init_net.loopback_dev;
	}

	static inline StartupState startup;
	net_device *lo = nullptr;
};
