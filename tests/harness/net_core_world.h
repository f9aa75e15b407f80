// The network core a network test program stands on: the device model, the initial namespace
// and the device layer once per program, then fresh receive and transmit softirq state for
// each test (the host clears the softirq vectors between tests). The caller builds the
// simulated machine first; false when the core could not start.
#pragma once

#include "host_kernel.h"

#include <quorv/idr.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/ve.h>

extern "C" int devices_init(void);
extern "C" int classes_init(void);

inline bool net_core_start()
{
	current->ve_task_info.exec_env = &ve0;
	static bool ready = [] {
		idr_init_cache();
		skb_init();
		return !devices_init() && !classes_init() && !net_ns_init() && !net_dev_init();
	}();
	net_dev_rx_init();
	net_tx_init();
	return ready;
}
