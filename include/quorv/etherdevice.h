// Ethernet framing: the 14-byte header and the classification of received frames.
#pragma once

#include <quorv/types.h>

#define ETH_ALEN 6
#define ETH_HLEN 14
#define ETH_P_802_3 0x0001
#define ETH_P_802_2 0x0004
#define ETH_P_IP 0x0800

// Packet types of received frames.
#define PACKET_HOST 0
#define PACKET_BROADCAST 1
#define PACKET_MULTICAST 2
#define PACKET_OTHERHOST 3

struct net_device;
struct sk_buff;

extern "C" {
struct ethhdr {
	u8 h_dest[ETH_ALEN];
	u8 h_source[ETH_ALEN];
	__be16 h_proto;
} __attribute__((packed));
static_assert(sizeof(ethhdr) == ETH_HLEN);

// Marks the MAC header, pulls it and sets the packet type; gives the frame's protocol.
__be16 eth_type_trans(sk_buff *skb, net_device *dev);
}
