// Netlink: what the netlink layer records in the control block of each buffer it carries.
#pragma once

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/mutex.h>
#include <quorv/nlattr.h>
#include <quorv/skbuff.h>
#include <quorv/types.h>

struct file;
struct module;
struct net;
struct sock;

extern "C" {
// Credentials of a message's sender.
struct ucred {
	u32 pid;  // thread-group id in the sender's pid namespace
	u32 uid;
	u32 gid;
};
static_assert(sizeof(ucred) == 12);

struct netlink_skb_parms {
	ucred creds;
	u32 pid;        // sending socket's port id; 0 for the kernel
	u32 dst_group;  // multicast group sent to; 0 for unicast
	kernel_cap_t eff_cap;  // sender's effective capabilities at send time
	u32 loginuid;
	u32 sessionid;
	u32 sid;  // always 0
};
static_assert(sizeof(netlink_skb_parms) <= sizeof(((sk_buff *)nullptr)->cb));
}

inline netlink_skb_parms *NETLINK_CB(sk_buff *skb) { return (netlink_skb_parms *)skb->cb; }

// Protocols of the family, and how many there can be.
#define NETLINK_ROUTE 0
#define NETLINK_KOBJECT_UEVENT 15
#define NETLINK_GENERIC 16
#define MAX_LINKS 32

// Control message types; the protocols' own start at NLMSG_MIN_TYPE.
#define NLMSG_NOOP 1
#define NLMSG_ERROR 2
#define NLMSG_DONE 3
#define NLMSG_OVERRUN 4
#define NLMSG_MIN_TYPE 0x10

#define NLM_F_REQUEST 0x1
#define NLM_F_MULTI 0x2
#define NLM_F_ACK 0x4
#define NLM_F_ECHO 0x8
// Modifiers of get requests.
#define NLM_F_ROOT 0x100
#define NLM_F_MATCH 0x200
#define NLM_F_ATOMIC 0x400
#define NLM_F_DUMP (NLM_F_ROOT | NLM_F_MATCH)
// Modifiers of new requests.
#define NLM_F_REPLACE 0x100
#define NLM_F_EXCL 0x200
#define NLM_F_CREATE 0x400
#define NLM_F_APPEND 0x800

// Options of level SOL_NETLINK.
#define SOL_NETLINK 270
#define NETLINK_ADD_MEMBERSHIP 1
#define NETLINK_DROP_MEMBERSHIP 2
#define NETLINK_PKTINFO 3
#define NETLINK_BROADCAST_ERROR 4
#define NETLINK_NO_ENOBUFS 5

// Bits of netlink_sock::flags.
#define NETLINK_KERNEL_SOCKET 0x1
#define NETLINK_RECV_PKTINFO 0x2
#define NETLINK_BROADCAST_SEND_ERROR 0x4
#define NETLINK_RECV_NO_ENOBUFS 0x8

// State of a socket with a default destination.
#define NETLINK_CONNECTED 1

// A kernel reply or dump chunk: a page less the buffer's shared tail.
#define NLMSG_GOODSIZE 3680

// Unprivileged sockets may join groups, or send to them.
#define NL_NONROOT_RECV 0x1
#define NL_NONROOT_SEND 0x2

// The release event of the notifier chain.
#define NETLINK_URELEASE 1

extern "C" {
struct nlmsghdr {
	u32 nlmsg_len;  // header and payload, without the trailing padding
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid;
};
static_assert(sizeof(nlmsghdr) == 16);

// Payload of an error or acknowledgement: the error, then the request (its header alone for 0).
struct nlmsgerr {
	int error;
	nlmsghdr msg;
};
static_assert(sizeof(nlmsgerr) == 20);

struct sockaddr_nl {
	unsigned short nl_family;
	unsigned short nl_pad;
	u32 nl_pid;
	u32 nl_groups;  // bit g-1 stands for group g
};
static_assert(sizeof(sockaddr_nl) == 12);

struct netlink_callback {
	sk_buff *skb;
	const nlmsghdr *nlh;
	int (*dump)(sk_buff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	int family;
	long args[6];  // the dump's resume cursor
};

struct netlink_notify {
	net *net;
	u32 pid;
	int protocol;
};
}

#define NLMSG_ALIGNTO 4U
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN ((int)NLMSG_ALIGN(sizeof(nlmsghdr)))
#define NLMSG_LENGTH(len) ((len) + NLMSG_HDRLEN)
#define NLMSG_SPACE(len) NLMSG_ALIGN(NLMSG_LENGTH(len))

inline void *nlmsg_data(const nlmsghdr *nlh) { return (unsigned char *)nlh + NLMSG_HDRLEN; }
inline int nlmsg_len(const nlmsghdr *nlh) { return (int)nlh->nlmsg_len - NLMSG_HDRLEN; }
inline int nlmsg_msg_size(int payload) { return NLMSG_HDRLEN + payload; }
inline int nlmsg_total_size(int payload) { return (int)NLMSG_ALIGN((unsigned)nlmsg_msg_size(payload)); }
inline nlmsghdr *nlmsg_hdr(const sk_buff *skb) { return (nlmsghdr *)skb->data; }

// The attributes behind a message's fixed header of hdrlen bytes.
inline nlattr *nlmsg_attrdata(const nlmsghdr *nlh, int hdrlen)
{
	return (nlattr *)((unsigned char *)nlmsg_data(nlh) + NLMSG_ALIGN((unsigned)hdrlen));
}
inline int nlmsg_attrlen(const nlmsghdr *nlh, int hdrlen) { return nlmsg_len(nlh) - (int)NLMSG_ALIGN((unsigned)hdrlen); }
// Collects the attributes behind the fixed header into tb: -EINVAL for a message shorter than
// its header, else the attribute parser's result.
[[nodiscard]] inline int nlmsg_parse(const nlmsghdr *nlh, int hdrlen, nlattr **tb, int maxtype,
				     const nla_policy *policy)
{
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(hdrlen))
		return -EINVAL;
	return nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen), policy);
}

extern "C" {
// Kernel sockets: one per protocol (and namespace), receiving synchronously through input.
sock *netlink_kernel_create(net *net, int unit, unsigned int groups, void (*input)(sk_buff *skb),
			    mutex *cb_mutex, module *module);
void netlink_kernel_release(sock *sk);
// Both consume skb: the delivered length or an error; 0, -ESRCH or -ENOBUFS.
int netlink_unicast(sock *ssk, sk_buff *skb, u32 pid, int nonblock);
// Queueing on a user socket in steps, for senders that wait outside the socket layer:
// attach (1: look again, 0: attached, else an error with the buffer and the reference gone),
// then send (queue and wake) or detach (free); both drop the socket reference.
int netlink_attachskb(sock *sk, sk_buff *skb, long *timeo, sock *ssk);
int netlink_sendskb(sock *sk, sk_buff *skb);
void netlink_detachskb(sock *sk, sk_buff *skb);
// The netlink socket behind a descriptor's file, with a reference: -ENOTSOCK, -EINVAL.
sock *netlink_getsockbyfilp(file *filp);
int netlink_broadcast(sock *ssk, sk_buff *skb, u32 pid, u32 group, gfp_t allocation);
int nlmsg_notify(sock *sk, sk_buff *skb, u32 pid, unsigned int group, int report, gfp_t flags);
void netlink_set_err(sock *ssk, u32 pid, u32 group, int code);
int netlink_has_listeners(sock *sk, unsigned int group);
// Starts a dump towards the request's sender: -EINTR once started (so nothing acknowledges).
int netlink_dump_start(sock *ssk, sk_buff *skb, const nlmsghdr *nlh,
		       int (*dump)(sk_buff *skb, netlink_callback *cb),
		       int (*done)(netlink_callback *cb));
// The input loop of kernel sockets: each request to cb, acknowledged as asked or on error.
int netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *skb, nlmsghdr *nlh));
void netlink_ack(sk_buff *in_skb, nlmsghdr *nlh, int err);
void netlink_set_nonroot(int protocol, unsigned int flags);
int netlink_change_ngroups(sock *sk, unsigned int groups);
int __netlink_change_ngroups(sock *sk, unsigned int groups);
void netlink_clear_multicast_users(sock *ksk, unsigned int group);
void __netlink_clear_multicast_users(sock *ksk, unsigned int group);
void netlink_table_grab(void);
void netlink_table_ungrab(void);
struct notifier_block;
int netlink_register_notifier(notifier_block *nb);
int netlink_unregister_notifier(notifier_block *nb);
// Appends a message with len payload bytes at the tail (the caller made room).
nlmsghdr *__nlmsg_put(sk_buff *skb, u32 pid, u32 seq, int type, int len, int flags);
}

// A message at the tail, or none when the buffer lacks room.
inline nlmsghdr *nlmsg_put(sk_buff *skb, u32 pid, u32 seq, int type, int payload, int flags)
{
	if (skb_tailroom(skb) < nlmsg_total_size(payload))
		return nullptr;
	return __nlmsg_put(skb, pid, seq, type, payload, flags);
}
inline sk_buff *nlmsg_new(size_t payload, gfp_t flags)
{
	return alloc_skb((unsigned int)nlmsg_total_size((int)payload), flags);
}
// Closes a message: its length runs to the buffer's tail.
inline int nlmsg_end(sk_buff *skb, nlmsghdr *nlh)
{
	nlh->nlmsg_len = (u32)(skb->tail - (unsigned char *)nlh);
	return (int)skb->len;
}
inline void nlmsg_cancel(sk_buff *skb, nlmsghdr *nlh) { skb_trim(skb, (unsigned int)((unsigned char *)nlh - skb->data)); }
