// ICMP message types and codes, and the sending of an error about a received datagram.
#pragma once

#include <quorv/types.h>

struct sk_buff;

extern "C" {
#define ICMP_ECHOREPLY 0
#define ICMP_DEST_UNREACH 3
#define ICMP_SOURCE_QUENCH 4
#define ICMP_REDIRECT 5
#define ICMP_ECHO 8
#define ICMP_TIME_EXCEEDED 11
#define ICMP_PARAMETERPROB 12
#define ICMP_TIMESTAMP 13
#define ICMP_TIMESTAMPREPLY 14
#define ICMP_ADDRESS 17
#define ICMP_ADDRESSREPLY 18

// Codes of ICMP_TIME_EXCEEDED.
#define ICMP_EXC_TTL 0
#define ICMP_EXC_FRAGTIME 1

// Sends an ICMP error of type and code about skb_in (info: the pointer, gateway or MTU).
void icmp_send(sk_buff *skb_in, int type, int code, __be32 info);

struct icmphdr {
	u8 type;
	u8 code;
	__sum16 checksum;
	union {
		struct {
			__be16 id;
			__be16 sequence;
		} echo;
		__be32 gateway;
		struct {
			__be16 __unused;
			__be16 mtu;
		} frag;
	} un;
};

struct net;

// The protocol handler: always consumes the buffer, returns 0.
int icmp_rcv(sk_buff *skb);
// Counts one outgoing message of `type` (called for every ICMP datagram sent).
void icmp_out_count(net *net, unsigned char type);
int icmp_init(void);

#define NR_ICMP_TYPES 18
// Codes of ICMP_DEST_UNREACH that the stack sends or acts on.
#define ICMP_PROT_UNREACH 2
#define ICMP_PORT_UNREACH 3
#define ICMP_FRAG_NEEDED 4
#define ICMP_SR_FAILED 5
#define NR_ICMP_UNREACH 15

// What a destination-unreachable code means to a sender: its errno and whether it is fatal.
struct icmp_err {
	int errno_;
	unsigned int fatal : 1;
};
extern const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1];

struct dst_entry;
// The per-destination token bucket: true when one more message may go out now.
bool xrlim_allow(dst_entry *dst, int timeout);
}
