// Netlink: what the netlink layer records in the control block of each buffer it carries.
#pragma once

#include <quorv/capability.h>
#include <quorv/skbuff.h>
#include <quorv/types.h>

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
