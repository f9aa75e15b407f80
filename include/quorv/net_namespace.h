// Network namespaces: one instance of the network stack's state each, with the per-namespace
// operations every subsystem registers, run for each namespace at its creation and, in
// reverse order, at its teardown on the "netns" workqueue.
#pragma once

#include <quorv/list.h>
#include <quorv/netns_ipv4.h>
#include <quorv/netns_ipv6.h>
#include <quorv/netns_xfrm.h>
#include <quorv/rcupdate.h>
#include <quorv/snmp.h>
#include <quorv/spinlock_types.h>
#include <quorv/sysctl.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

struct completion;
struct net_device;
struct proc_dir_entry;
struct sock;
struct ve_struct;

extern "C" {
// Generic per-namespace pointers: the slot of id n is ptr[n - 1].
struct net_generic {
	unsigned int len;
	rcu_head rcu;
	void *ptr[];
};
// A new namespace's array fills 64 bytes.
#define NET_GENERIC_INITIAL_SLOTS 13

struct netns_core {
	ctl_table_header *sysctl_hdr;
	int sysctl_somaxconn;  // cap on listen queue lengths
	void *inuse;           // per-CPU in-use counters of the protocols
};

struct net {
	atomic_t count;  // the last put queues the teardown
	list_head list;  // in net_namespace_list
	work_struct work;
	proc_dir_entry *proc_net;
	proc_dir_entry *proc_net_stat;
	ctl_table_set sysctls;  // tables seen only by tasks of this namespace
	net_device *loopback_dev;
	list_head dev_base_head;
	hlist_head *dev_name_head;   // 256 buckets by name
	hlist_head *dev_index_head;  // 256 buckets by index
	int ifindex;  // last device index handed out
	completion *sysfs_completion;  // completed once the record is freed
	ve_struct *owner_ve;
	sock *rtnl;
	sock *genl_sock;
	netns_core core;
	netns_mib mib;  // SNMP counters
	list_head rules_ops;  // policy-routing rule families
	spinlock_t rules_mod_lock;
	netns_ipv4 ipv4;
	netns_ipv6 ipv6;
	net_generic *gen;
	netns_xfrm xfrm;
	// Wireless events waiting to be sent; held apart so that the queue head's alignment is
	// not the whole record's.
	struct sk_buff_head *wext_nlevents;
};

struct pernet_operations {
	list_head list;
	int (*init)(net *net);
	void (*exit)(net *net);
};

extern net init_net;
extern list_head net_namespace_list;

net *copy_net_ns(unsigned long flags, net *old_net);
// The namespace a process lives in, with a reference; -ESRCH as an error pointer without one.
net *get_net_ns_by_pid(pid_t pid);
void __put_net(net *net);
int register_pernet_subsys(pernet_operations *ops);
void unregister_pernet_subsys(pernet_operations *ops);
int register_pernet_device(pernet_operations *ops);
void unregister_pernet_device(pernet_operations *ops);
int register_pernet_gen_subsys(int *id, pernet_operations *ops);
void unregister_pernet_gen_subsys(int id, pernet_operations *ops);
int register_pernet_gen_device(int *id, pernet_operations *ops);
void unregister_pernet_gen_device(int id, pernet_operations *ops);
int net_assign_generic(net *net, int id, void *data);
// Sets up the initial namespace, first of the network's start-up.
int net_ns_init(void);
// Runs the current task as the namespace's owner.
void set_net_context(net *net);

// Tables under /proc/sys/net: per namespace, or seen by all and written only from the host's.
// net_sysctl_init sets up both roots (a subsystem initcall at boot).
int net_sysctl_init(void);
ctl_table_header *register_net_sysctl_table(net *net, const ctl_path *path, ctl_table *table);
ctl_table_header *register_net_sysctl_rotable(const ctl_path *path, ctl_table *table);
void unregister_net_sysctl_table(ctl_table_header *header);
}

inline net *get_net(net *net)
{
	__atomic_add_fetch(&net->count.counter, 1, __ATOMIC_SEQ_CST);
	return net;
}

inline void put_net(net *net)
{
	if (__atomic_sub_fetch(&net->count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__put_net(net);
}

inline void *net_generic(net *net, int id)
{
	struct net_generic *ng = rcu_dereference(net->gen);
	return ng->ptr[id - 1];
}

#define for_each_net(VAR) list_for_each_entry(VAR, &net_namespace_list, list)
