// The IPv6 family: its socket-type registry, the packet type 0x86DD, and the start-up of the
// whole stack in one fixed order that unwinds in reverse when a step fails.
#include <quorv/errno.h>
#include <quorv/sched.h>
#include <quorv/ve.h>
#include <quorv/ipv6_sock.h>
#include <quorv/inet_sock.h>
#include <quorv/inet_hashtables.h>
#include <quorv/capability.h>
#include <quorv/init.h>
#include <quorv/ip.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/ipv6_dev.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_hosts.h>
#include <quorv/kmod.h>
#include <quorv/list.h>
#include <quorv/moduleparam.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/ipv6_offload.h>
#include <quorv/netfilter_ipv6.h>
#include <quorv/protocol.h>
#include <quorv/rcupdate.h>
#include <quorv/rculist.h>
#include <quorv/rtnetlink.h>
#include <quorv/spinlock.h>

#undef MODULE_PARAM_PREFIX
// Puts the parameters below under the ipv6 name, as in ipv6.disable=1.
#define MODULE_PARAM_PREFIX "ipv6."

extern "C" {
struct ipv6_params {
	int disable_ipv6;
	int autoconf;
};
// Start-up values that inet6_init copies into ipv6_devconf_dflt.
ipv6_params ipv6_defaults = {.disable_ipv6 = 0, .autoconf = 1};
int disable_ipv6_mod;
}

module_param_named(disable, disable_ipv6_mod, int, 0444);
module_param_named(disable_ipv6, ipv6_defaults.disable_ipv6, int, 0444);
module_param_named(autoconf, ipv6_defaults.autoconf, int, 0444);

namespace {

// One list per socket type. Permanent entries stand ahead of the others, an order that
// inet6_register_protosw relies on and keeps. Writers hold inetsw6_lock and lookups use RCU.
list_head inetsw6[SOCK_MAX];
spinlock_t inetsw6_lock = __SPIN_LOCK_UNLOCKED(inetsw6_lock);

// The first matching entry of the type's list, adopting its protocol for a request of 0.
int find_protosw(int type, int *protocol, inet_protosw **found)
{
	list_head *head = &inetsw6[type];
	// Stays for an empty list, meaning the type is unknown; once an entry was seen without a match
	// the error becomes -EPROTONOSUPPORT.
	int err = -ESOCKTNOSUPPORT;
	inet_protosw *answer;
	list_for_each_entry_rcu(answer, head, list) {
		err = 0;
		if (*protocol == answer->protocol) {
			// Request and entry both being 0 names no real protocol, so the search goes on.
			if (*protocol != IPPROTO_IP) {
				*found = answer;
				return 0;
			}
		} else {
			// A request of 0 takes the entry's protocol: on a list that starts with TCP it becomes
			// 6.
			if (*protocol == IPPROTO_IP) {
				*protocol = answer->protocol;
				*found = answer;
				return 0;
			}
			// An entry with protocol 0 is a wildcard, and the caller's number is kept: a request
			// for 58 stays 58.
			if (answer->protocol == IPPROTO_IP) {
				*found = answer;
				return 0;
			}
		}
		err = -EPROTONOSUPPORT;
	}
	return err;
}

// Finds the registered entry for the type and protocol, loading a module if needed, checks
// permissions, and leaves building the socket to inet6_create_sock.
int inet6_create(net *net, socket *sock, int protocol)
{
	// The type indexes inetsw6; the cast turns a negative one into a large number, so one test
	// covers both ends.
	if ((unsigned)sock->type >= SOCK_MAX)
		return -ESOCKTNOSUPPORT;
	if (!inet_ehash_secret && sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		build_ehash_secret();
	inet_protosw entry;
	int err;
	// Up to three lookups: one at once, one after asking for a module for this exact protocol and
	// type, and one after asking for the protocol alone. The requests are made outside the RCU
	// section because loading a module sleeps.
	for (int try_loading = 0;; try_loading++) {
		int proto = protocol;
		inet_protosw *answer = nullptr;
		rcu_read_lock();
		err = find_protosw(sock->type, &proto, &answer);
		if (!err)
			entry = *answer;  // the entry may go once the lock is dropped
		rcu_read_unlock();
		if (!err) {
			// From here protocol is the adopted one, so a request of 0 reaches the socket as a
			// real number.
			protocol = proto;
			break;
		}
		if (try_loading == 0)
			request_module("net-pf-%d-proto-%d-type-%d", AF_INET6, protocol, sock->type);
		else if (try_loading == 1)
			request_module("net-pf-%d-proto-%d", AF_INET6, protocol);
		else
			return err;
	}
	if (!ve_is_super(get_exec_env())) {
		err = zq_security_protocol_check(entry.protocol);
		if (err < 0)
			return err;
	}
	// Entries without a positive capability are open to every caller.
	if (entry.capability > 0 && !capable(entry.capability))
		return -EPERM;
	return inet6_create_sock(net, sock, protocol, &entry);
}

const net_proto_family inet6_family_ops = {
	.family = AF_INET6,
	.create = inet6_create,
	.owner = nullptr,
};

// With no device set, the handler receives IPv6 frames from every interface; the type is in
// network order, as in the frame.
packet_type ipv6_packet_type = {
	.type = htons(ETH_P_IPV6),
	.dev = nullptr,
	.func = ipv6_rcv,
	.gso_segment = ipv6_gso_segment,
	.gso_send_check = ipv6_gso_send_check,
	.gro_receive = ipv6_gro_receive,
	.gro_complete = ipv6_gro_complete,
	.af_packet_priv = nullptr,
	.list = {},
};

int inet6_net_init(net *net)
{
	// New sockets copy this into ipv6only, so 0 lets them bind to IPv4-mapped addresses as well.
	net->ipv6.bindv6only = 0;
	// HZ ticks, which is one second.
	net->ipv6.icmpv6_time = HZ;
	return 0;
}

void inet6_net_exit(net *) {}

pernet_operations inet6_net_ops = {
	.list = {},
	.init = inet6_net_init,
	.exit = inet6_net_exit,
};

}  // namespace

extern "C" {

// The entry is linked in, not copied, so it must stay valid until it is unregistered.
int inet6_register_protosw(inet_protosw *p)
{
	if (p->type >= SOCK_MAX) {
		printk(KERN_ERR "Ignoring attempt to register invalid socket type %d.\n", p->type);
		return -EINVAL;
	}
	spin_lock_bh(&inetsw6_lock);
	// Begins at the list head, so without permanent entries the new one goes to the front.
	list_head *last_perm = &inetsw6[p->type];
	list_head *lh;
	list_for_each(lh, &inetsw6[p->type]) {
		inet_protosw *answer = list_entry(lh, inet_protosw, list);
		// Permanent entries come first, so the first other one ends the check.
		if (!(answer->flags & INET_PROTOSW_PERMANENT))
			break;
		if (answer->protocol == p->protocol) {
			spin_unlock_bh(&inetsw6_lock);
			printk(KERN_ERR "Attempt to override permanent protocol %d.\n", p->protocol);
			return -EPERM;
		}
		last_perm = lh;
	}
	// Placed behind the permanent entries and ahead of the rest. Adding Y to a permanent TCP
	// followed by X gives TCP, Y, X, so a newer entry is found before an older one of the same
	// protocol.
	list_add_rcu(&p->list, last_perm);
	spin_unlock_bh(&inetsw6_lock);
	return 0;
}

void inet6_unregister_protosw(inet_protosw *p)
{
	if (p->flags & INET_PROTOSW_PERMANENT) {
		printk(KERN_ERR "Attempt to unregister permanent protocol %d.\n", p->protocol);
		return;
	}
	spin_lock_bh(&inetsw6_lock);
	list_del_rcu(&p->list);
	spin_unlock_bh(&inetsw6_lock);
	// Waits until lookups that may still see the entry are done; after that the caller may free
	// it.
	synchronize_net();
}

// Each step's failure undoes exactly the steps before it, in reverse.
int inet6_init(void)
{
	int err;
	// Done before the disable check, so that inet6_register_protosw finds valid lists even when
	// the stack stays off.
	for (auto &head : inetsw6)
		INIT_LIST_HEAD(&head);
	// Reports success although neither the family nor the packet type is registered.
	if (disable_ipv6_mod) {
		printk(KERN_INFO "IPv6: Loaded, but administratively disabled, reboot required to enable\n");
		return 0;
	}
	// Set before addrconf_init below, so that address configuration starts from the chosen
	// defaults.
	ipv6_devconf_dflt.disable_ipv6 = ipv6_defaults.disable_ipv6;
	ipv6_devconf_dflt.autoconf = ipv6_defaults.autoconf;

	err = rawv6_init();
	if (err)
		return err;
	err = sock_register(&inet6_family_ops);
	if (err)
		goto out_raw;
	err = init_ipv6_mibs();
	if (err)
		goto out_sock;
	err = ipv6_static_sysctl_register();
	if (err)
		goto out_sock;
	err = register_pernet_subsys(&inet6_net_ops);
	if (err)
		goto out_static;
	err = icmpv6_init();
	if (err)
		goto out_pernet;
	err = ip6_mr_init();
	if (err)
		goto out_icmp;
	err = ndisc_init();
	if (err)
		goto out_mr;
	err = igmp6_init();
	if (err)
		goto out_ndisc;
	err = ipv6_netfilter_init();
	if (err)
		goto out_igmp;
	err = ipv6_misc_proc_init();
	if (err)
		goto out_netfilter;
	err = ip6_route_init();
	if (err)
		goto out_proc;
	err = ip6_flowlabel_init();
	if (err)
		goto out_route;
	err = addrconf_init();
	if (err)
		goto out_flowlabel;
	err = ipv6_exthdrs_init();
	if (err)
		goto out_addrconf;
	err = ipv6_frag_init();
	if (err)
		goto out_exthdrs;
	err = udpv6_init();
	if (err)
		goto out_frag;
	err = udplitev6_init();
	if (err)
		goto out_udp;
	err = tcpv6_init();
	if (err)
		goto out_udplite;
	// Packets start to reach ipv6_rcv here, after the extension headers, fragments and transports
	// they are passed to have been set up.
	dev_add_pack(&ipv6_packet_type);
	err = ipv6_sysctl_register();
	if (err)
		goto out_pack;
	return 0;

// The labels fall through, so a jump runs its own undo step and those below it. If udpv6_init
// fails, the jump to out_frag starts with ipv6_frag_exit and ends with rawv6_exit. A new step
// needs its undo at the mirrored place.
out_pack:
	dev_remove_pack(&ipv6_packet_type);
	tcpv6_exit();
out_udplite:
	udplitev6_exit();
out_udp:
	udpv6_exit();
out_frag:
	ipv6_frag_exit();
out_exthdrs:
	ipv6_exthdrs_exit();
out_addrconf:
	addrconf_cleanup();
out_flowlabel:
	ip6_flowlabel_cleanup();
out_route:
	ip6_route_cleanup();
out_proc:
	ipv6_misc_proc_exit();
out_netfilter:
	ipv6_netfilter_fini();
out_igmp:
	igmp6_cleanup();
out_ndisc:
	ndisc_cleanup();
out_mr:
	ip6_mr_cleanup();
out_icmp:
	icmpv6_cleanup();
out_pernet:
	unregister_pernet_subsys(&inet6_net_ops);
out_static:
	ipv6_static_sysctl_unregister();
out_sock:
	// Drops the rtnetlink handlers registered for the family by the steps above.
	rtnl_unregister_all(AF_INET6);
	sock_unregister(AF_INET6);
out_raw:
	rawv6_exit();
	return err;
}
device_initcall(inet6_init);

}  // extern "C"
