// IPv4's tables of upper protocols: the receive handlers by protocol number, and the socket
// types and protocols the family can create.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct sk_buff;
struct proto;
struct proto_ops;

#define MAX_INET_PROTOS 256

#define INET_PROTOSW_REUSE 0x01
#define INET_PROTOSW_PERMANENT 0x02
#define INET_PROTOSW_ICSK 0x04

extern "C" {
struct net_protocol {
	int (*handler)(sk_buff *skb);
	void (*err_handler)(sk_buff *skb, u32 info);
	int (*gso_send_check)(sk_buff *skb);
	sk_buff *(*gso_segment)(sk_buff *skb, int features);
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	int (*gro_complete)(sk_buff *skb);
	unsigned int no_policy : 1, netns_ok : 1;
};

struct inet_protosw {
	list_head list;
	unsigned short type;
	unsigned short protocol;
	proto *prot;
	const proto_ops *ops;
	int capability;
	char no_check;
	unsigned char flags;
};

extern const net_protocol *inet_protos[MAX_INET_PROTOS];

// Segmentation and receive merging at the IP layer, on behalf of the transport protocols.
int inet_gso_send_check(sk_buff *skb);
sk_buff *inet_gso_segment(sk_buff *skb, int features);
sk_buff **inet_gro_receive(sk_buff **head, sk_buff *skb);
int inet_gro_complete(sk_buff *skb);

int inet_add_protocol(const net_protocol *prot, unsigned char num);
int inet_del_protocol(const net_protocol *prot, unsigned char num);
void inet_register_protosw(inet_protosw *p);
void inet_unregister_protosw(inet_protosw *p);
}
