// Packet sockets: link-level addresses, the socket options of level 263 and the layout of the
// frame rings shared with the program.
#pragma once

#include <quorv/types.h>

#define SOL_PACKET 263

// Socket options.
#define PACKET_ADD_MEMBERSHIP 1
#define PACKET_DROP_MEMBERSHIP 2
#define PACKET_RX_RING 5
#define PACKET_STATISTICS 6
#define PACKET_COPY_THRESH 7
#define PACKET_AUXDATA 8
#define PACKET_ORIGDEV 9
#define PACKET_VERSION 10
#define PACKET_HDRLEN 11
#define PACKET_RESERVE 12
#define PACKET_TX_RING 13
#define PACKET_LOSS 14

// Membership types.
#define PACKET_MR_MULTICAST 0
#define PACKET_MR_PROMISC 1
#define PACKET_MR_ALLMULTI 2
#define PACKET_MR_UNICAST 3

// Packet types as received (sll_pkttype).
#define PACKET_OUTGOING 4
#define PACKET_LOOPBACK 5

// The auxiliary-data control message.
#define PACKET_AUXDATA_CMSG 8

// Frame status words: receive ring, then transmit ring.
#define TP_STATUS_KERNEL 0
#define TP_STATUS_USER 1
#define TP_STATUS_COPY 2
#define TP_STATUS_LOSING 4
#define TP_STATUS_CSUMNOTREADY 8
#define TP_STATUS_AVAILABLE 0
#define TP_STATUS_SEND_REQUEST 1
#define TP_STATUS_SENDING 2
#define TP_STATUS_WRONG_FORMAT 4

enum tpacket_versions { TPACKET_V1 = 0, TPACKET_V2 = 1 };

extern "C" {
struct sockaddr_ll {
	u16 sll_family;
	__be16 sll_protocol;
	int sll_ifindex;
	u16 sll_hatype;
	u8 sll_pkttype;
	u8 sll_halen;
	u8 sll_addr[8];
};
static_assert(sizeof(sockaddr_ll) == 20);

struct sockaddr_pkt {
	u16 spkt_family;
	u8 spkt_device[14];
	__be16 spkt_protocol;
};
static_assert(sizeof(sockaddr_pkt) == 18);

struct packet_mreq {
	int mr_ifindex;
	u16 mr_type;
	u16 mr_alen;
	u8 mr_address[8];
};
static_assert(sizeof(packet_mreq) == 16);

struct tpacket_req {
	unsigned int tp_block_size;
	unsigned int tp_block_nr;
	unsigned int tp_frame_size;
	unsigned int tp_frame_nr;
};
static_assert(sizeof(tpacket_req) == 16);

struct tpacket_stats {
	unsigned int tp_packets;
	unsigned int tp_drops;
};

struct tpacket_auxdata {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u16 tp_vlan_tci;
};
static_assert(sizeof(tpacket_auxdata) == 20);

struct tpacket_hdr {
	unsigned long tp_status;
	unsigned int tp_len;
	unsigned int tp_snaplen;
	unsigned short tp_mac;
	unsigned short tp_net;
	unsigned int tp_sec;
	unsigned int tp_usec;
};
static_assert(sizeof(tpacket_hdr) == 24);

struct tpacket2_hdr {
	u32 tp_status;
	u32 tp_len;
	u32 tp_snaplen;
	u16 tp_mac;
	u16 tp_net;
	u32 tp_sec;
	u32 tp_nsec;
	u16 tp_vlan_tci;
};
static_assert(sizeof(tpacket2_hdr) == 28);

// Where the address follows a frame header, and the header length of both versions.
#define TPACKET_ALIGNMENT 16
#define TPACKET_ALIGN(x) (((x) + TPACKET_ALIGNMENT - 1) & ~(TPACKET_ALIGNMENT - 1))
#define TPACKET_HDRLEN (TPACKET_ALIGN(sizeof(tpacket_hdr)) + sizeof(sockaddr_ll))
#define TPACKET2_HDRLEN (TPACKET_ALIGN(sizeof(tpacket2_hdr)) + sizeof(sockaddr_ll))

// The shape of a ring a request asks for, checked without letting the program's numbers wrap:
// 0, or -EINVAL. hdrlen and reserve are the room a frame needs before its data.
int packet_ring_check(const tpacket_req *req, unsigned int hdrlen, unsigned int reserve);

// Where a received frame goes in a ring slot: the MAC and network header offsets and the bytes
// kept. maclen is the link header the frame carries (0 for datagram sockets). False when the
// offsets do not fit the slot or the 16-bit header fields; the frame is then dropped.
struct tpacket_place {
	unsigned int mac, net, snaplen;
};
bool tpacket_place_frame(bool dgram, unsigned int hdrlen, unsigned int reserve,
			 unsigned int maclen, unsigned int len, unsigned int frame_size,
			 tpacket_place *out);
}
