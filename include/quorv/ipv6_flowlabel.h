// Flow labels leased to IPv6 sockets: the label records, a socket's list of the labels it
// holds, and the request of the flow-label socket option.
#pragma once

#include <quorv/ipv6.h>
#include <quorv/types.h>

struct ipv6_txoptions;
struct net;
struct sock;

// Actions, flags and share modes of a request.
#define IPV6_FL_A_GET 0
#define IPV6_FL_A_PUT 1
#define IPV6_FL_A_RENEW 2
#define IPV6_FL_F_CREATE 1
#define IPV6_FL_F_EXCL 2
#define IPV6_FL_S_NONE 0
#define IPV6_FL_S_EXCL 1
#define IPV6_FL_S_PROCESS 2
#define IPV6_FL_S_USER 3
#define IPV6_FL_S_ANY 255

#define IPV6_FLOWLABEL_MGR 32
#define IPV6_FLOWINFO_SEND 33

extern "C" {
struct ip6_flowlabel {
	ip6_flowlabel *next;
	__be32 label;  // the 20 label bits only
	atomic_t users;
	in6_addr dst;
	ipv6_txoptions *opt;  // non-fragmentable headers only, owned by the label
	unsigned long linger;
	u8 share;
	int owner;  // process id or effective user id, by share mode
	unsigned long lastuse;
	unsigned long expires;
	net *fl_net;
};

struct ipv6_fl_socklist {
	ipv6_fl_socklist *next;
	ip6_flowlabel *fl;
};

// The option's argument (32 bytes); control-message records of options may follow it.
struct in6_flowlabel_req {
	in6_addr flr_dst;
	__be32 flr_label;
	u8 flr_action;
	u8 flr_share;
	u16 flr_flags;
	u16 flr_expires;  // seconds
	u16 flr_linger;   // seconds
	u32 __flr_pad;
};
static_assert(sizeof(in6_flowlabel_req) == 32);

// The flow-label option of level 41: 0 or a negative error.
int ipv6_flowlabel_opt(sock *sk, char __user *optval, int optlen);
// A label the socket holds (only its 20 label bits count), held for the caller, or none.
ip6_flowlabel *fl6_sock_lookup(sock *sk, __be32 label);
// A label of the namespace, held for the caller, or none.
ip6_flowlabel *fl_lookup(net *net, __be32 label);
// Drops one holder; the label lives on until its expiry.
void fl_release(ip6_flowlabel *fl);
// Linger and expiry in seconds: 0 or -EPERM.
int fl6_renew(ip6_flowlabel *fl, unsigned long linger, unsigned long expires);
// Releases every label the socket holds.
void fl6_free_socklist(sock *sk);
// The label's non-fragmentable headers with the call's fragmentable ones, in opt_space when
// both have some.
ipv6_txoptions *fl6_merge_options(ipv6_txoptions *opt_space, ip6_flowlabel *fl, ipv6_txoptions *fopt);
int ip6_flowlabel_init(void);
void ip6_flowlabel_cleanup(void);
}
