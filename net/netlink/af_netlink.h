// The netlink family's private state: each protocol's table of bound sockets and groups, and
// what a netlink socket keeps beyond the generic socket.
#pragma once

#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/netlink.h>
#include <quorv/sock.h>
#include <quorv/wait.h>

struct module;

struct netlink_sock {
	sock sk;
	u32 pid;
	u32 dst_pid;
	u32 dst_group;
	u32 flags;
	u32 subscriptions;
	u32 ngroups;
	unsigned long *groups;
	unsigned long state;  // bit 0: congested
	wait_queue_head_t wait;
	netlink_callback *cb;
	mutex *cb_mutex;
	mutex cb_def_mutex;
	void (*netlink_rcv)(sk_buff *skb);
	module *mod;
};

inline netlink_sock *nlk_sk(sock *sk) { return (netlink_sock *)sk; }
// The socket on a port chain, and on a protocol's multicast list.
inline sock *nl_sk_of_node(hlist_node *n) { return container_of(n, sock, __sk_common.skc_node); }
inline sock *nl_sk_of_bind(hlist_node *n) { return container_of(n, sock, __sk_common.skc_bind_node); }

struct nl_pid_hash {
	hlist_head *table;
	unsigned long rehash_time;
	unsigned int mask;
	unsigned int shift;
	unsigned int entries;
	unsigned int max_shift;
	u32 rnd;
};

struct netlink_table {
	nl_pid_hash hash;
	hlist_head mc_list;
	unsigned long *listeners;
	unsigned int nl_nonroot;
	unsigned int groups;
	mutex *cb_mutex;
	module *mod;
	int registered;
};

extern netlink_table *nl_table;
extern rwlock_t nl_table_lock;

// Bytes of a bitmap of that many groups.
inline size_t netlink_group_bytes(unsigned int groups) { return ((groups + 31) / 32) * 4; }
inline bool netlink_is_kernel(sock *sk) { return nlk_sk(sk)->flags & NETLINK_KERNEL_SOCKET; }

// The family's start: the protocol tables, then the family.
int netlink_proto_init(void);
// Every namespace's /proc/net/netlink.
int netlink_proc_init(void);

// Reading the table without the lock held across sleeps.
void netlink_lock_table(void);
void netlink_unlock_table(void);
// The bound socket of that port in the namespace, with a reference; none if there is none.
sock *netlink_lookup(net *net, int protocol, u32 pid);
int netlink_autobind(socket *bsd);
int netlink_capable(socket *bsd, unsigned int flag);
void netlink_overrun(sock *sk);
// Produces the next chunk of the socket's dump: 0 or an error.
int netlink_dump(sock *sk);

struct kiocb;
int netlink_sendmsg(kiocb *kiocb, socket *bsd, msghdr *msg, size_t len);
int netlink_recvmsg(kiocb *kiocb, socket *bsd, msghdr *msg, size_t len, int flags);
