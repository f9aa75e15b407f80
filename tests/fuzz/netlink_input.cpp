// Arbitrary bytes sent to the kernel's routing or generic netlink socket from a socket of
// our own, as a program's sendto would: the framing loop, the routing dispatcher and every
// handler registered at start-up (the links, lo among them, the dump-all entries, IPv4's
// addresses and routes, the policy rules of both families, IPv6's routes, addresses, links
// and address labels, the neighbours and their tables, the generic controller, traffic
// control's disciplines, classes, filters (the control-group classifier) and actions,
// data-centre bridging with an adapter "dcb0" whose operations answer anything, and the task
// statistics family with its listener masks and per-task answers) read the
// sender's lengths, types, flags and attributes. Answers and dumps come
// back to the sending socket and are read off until none is left, so a dump runs every chunk
// it makes. The first byte picks the protocol and whether the sender holds the right.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include "capable_host.h"
#include "fake_machine.h"
#include "vfs_world.h"

#include <quorv/act_api.h>
#include <quorv/arp.h>
#include <quorv/dcbnl.h>
#include <quorv/etherdevice.h>
#include <quorv/cred.h>
#include <quorv/device.h>
#include <quorv/fib_rules.h>
#include <quorv/genetlink.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/netfilter.h>
#include <quorv/mount.h>
#include <quorv/neighbour.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/netlink.h>
#include <quorv/pkt_cls.h>
#include <quorv/pkt_sched.h>
#include <quorv/route.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/taskstats.h>
#include <quorv/sock.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

#include "../../net/netlink/af_netlink.h"

namespace {

// IPv6's routing with its rules, and address configuration with the labels, lo carrying IPv6
// so that routes on it pass their device checks.
bool ipv6_up()
{
	for (auto &hook : nf_hooks[NFPROTO_IPV6])
		INIT_LIST_HEAD(&hook);
	return inet6_init() == 0 && __in6_dev_get(init_net.loopback_dev) != nullptr;
}

// An adapter whose DCB operations take anything and answer zeros.
u8 dcb_u8(net_device *) { return 0; }
u8 dcb_set_u8(net_device *, u8) { return 0; }
void dcb_addr(net_device *, u8 *) {}
void dcb_set_tc(net_device *, int, u8, u8, u8, u8) {}
void dcb_set_group(net_device *, int, u8) {}
void dcb_get_tc(net_device *, int, u8 *prio, u8 *pgid, u8 *bw, u8 *up) { *prio = *pgid = *bw = *up = 0; }
void dcb_get_group(net_device *, int, u8 *v) { *v = 0; }
u8 dcb_setall(net_device *) { return 0; }
u8 dcb_get_id(net_device *, int, u8 *v)
{
	*v = 0;
	return 0;
}
u8 dcb_set_id(net_device *, int, u8) { return 0; }
void dcb_set_pfcstate(net_device *, u8) {}
void dcb_get_bcn(net_device *, int, u32 *v) { *v = 0; }
void dcb_set_bcn(net_device *, int, u32) {}
u8 dcb_setapp(net_device *, u8, u16, u8) { return 0; }
u8 dcb_getapp(net_device *, u8, u16) { return 0; }
const dcbnl_rtnl_ops dcb_ops = {dcb_u8, dcb_set_u8, dcb_addr, dcb_set_tc, dcb_set_group, dcb_set_tc, dcb_set_group,
				dcb_get_tc, dcb_get_group, dcb_get_tc, dcb_get_group, dcb_set_group, dcb_get_group,
				dcb_setall, dcb_get_id, dcb_get_id, dcb_set_id, dcb_u8, dcb_set_pfcstate, dcb_get_bcn,
				dcb_set_bcn, dcb_get_group, dcb_set_group, dcb_setapp, dcb_getapp};
int dcb_xmit(sk_buff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}
const net_device_ops dcb_netdev_ops = {.ndo_start_xmit = dcb_xmit};
void dcb_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &dcb_netdev_ops;
	dev->dcbnl_ops = &dcb_ops;
}

// Traffic control's handlers, the control-group classifier and DCB with its adapter.
bool tc_and_dcb_up()
{
	if (pktsched_init() || tc_filter_init() || init_cgroup_cls() || tc_action_init() || dcbnl_init())
		return false;
	net_device *dev = alloc_netdev(0, "dcb0", dcb_setup);
	return dev && register_netdev(dev) == 0;
}

// Start-up's order for the socket layer, netlink with its routing and generic families, the
// network devices with the first lo, the neighbour and rule handlers and IPv4's addresses and
// routes (ARP first, as at boot: an address going away flushes its entries), over a sockfs in
// the host's memory; the sockets never get descriptors, so no root or descriptor table is
// needed.
bool world_up()
{
	host_reset();  // the stand-ins' start state, once: the world below outlives every input
	fake_layout layout = {};
	layout.dma = 256;
	layout.normal = 2048;
	fake_machine::build(layout);
	vfs_world_up();
	mnt_init();
	init_task.ve_task_info.exec_env = &ve0;
	// The simulated memory map has no descriptors for host memory: bit waits on host words
	// (sockfs inodes going away) must not take them for frames.
	max_mapnr = 0;
	init_timers();  // IPv4's tables and caches arm timers
	if (device_core_up() || classes_init())
		return false;
	return net_ns_init() == 0 && net_inuse_init() == 0 && sock_init() == 0 &&
	       netlink_proto_init() == 0 && genl_init() == 0 && net_dev_init() == 0 &&
	       neigh_init() == 0 && net_sysctl_init() == 0 && fib_rules_init() == 0 &&
	       (arp_init(), ip_rt_init() == 0) && ipv6_up() && tc_and_dcb_up() &&
	       (taskstats_init_early(), taskstats_init() == 0);
}

// The sender's rights: capable() for the calls that ask it, and the effective capabilities
// that netlink records with each message for its receivers to check.
void act_as(bool privileged)
{
	static cred unprivileged = [] {
		cred c = init_cred;
		c.cap_effective = {};
		return c;
	}();
	host_set_capable(privileged);
	current->cred = privileged ? &init_cred : &unprivileged;
}

void send_and_drain(int protocol, const std::vector<uint8_t> &bytes)
{
	socket *sock = nullptr;
	if (sock_create_kern(AF_NETLINK, SOCK_RAW, protocol, &sock))
		return;
	// An exact-size copy, so that the sanitizer sees any read past the end.
	std::vector<uint8_t> copy(bytes);
	sockaddr_nl to = {AF_NETLINK, 0, 0, 0};
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	kvec vec = {copy.data(), copy.size()};
	if (kernel_sendmsg(sock, &msg, &vec, 1, copy.size()) >= 0) {
		// Each read lets a dump make its next chunk; a dump ends, so this loop does too.
		std::vector<uint8_t> room(4096);
		for (int i = 0; i < 4096; i++) {
			msghdr in = {};
			kvec rvec = {room.data(), room.size()};
			if (kernel_recvmsg(sock, &in, &rvec, 1, room.size(), MSG_DONTWAIT) < 0)
				break;
		}
	}
	sock_release(sock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool up = world_up();
	if (!up)
		__builtin_trap();
	if (size < 1 || size > 4097)
		return 0;
	host_log_reset();  // the leftover warnings would otherwise pile up in the host log
	act_as((data[0] & 2) != 0);
	std::vector<uint8_t> bytes(data + 1, data + size);
	send_and_drain(data[0] & 1 ? NETLINK_GENERIC : NETLINK_ROUTE, bytes);
	return 0;
}
