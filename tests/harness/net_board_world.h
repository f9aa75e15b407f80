// What a network board's tests start before its driver probes: the device model and the
// network core, once per program on a simulated machine the caller has built, then fresh
// receive and transmit softirq state and an empty port space for each run.
#pragma once

#include "host_kernel.h"
#include "net_core_world.h"
#include "ioport_host.h"

#include <quorv/idr.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/rtnetlink.h>
#include <quorv/sch_generic.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

inline bool net_board_core_start()
{
	static bool timers_ready = (init_timers(), true);  // the transmit watchdog starts with the device
	(void)timers_ready;
	bool ready = net_core_start();
	host_io_reset();
	return ready;
}

// Opens the probed device with a tap that sees every frame it delivers.
inline int net_board_open(net_device *dev, packet_type *tap)
{
	dev_add_pack(tap);
	rtnl_lock();
	int err = dev_open(dev);
	rtnl_unlock();
	return err;
}
