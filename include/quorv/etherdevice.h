// Ethernet framing: the 14-byte header and the classification of received frames.
#pragma once

#include <quorv/types.h>

#define ETH_ALEN 6
#define ETH_HLEN 14
#define ETH_ZLEN 60       // shortest frame without its CRC
#define ETH_DATA_LEN 1500
#define ETH_FRAME_LEN 1514
#define ETH_P_802_3 0x0001
#define ETH_P_802_2 0x0004
#define ETH_P_IP 0x0800
#define ETH_P_8021Q 0x8100
#define ETH_P_SLOW 0x8809  // 802.3ad slow protocols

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
// The defaults of an Ethernet device: type, header and address lengths, MTU, queue, flags and
// the broadcast address.
void ether_setup(net_device *dev);
// 0, or -EADDRNOTAVAIL when the device's address is multicast or all zero.
int eth_validate_addr(net_device *dev);
// A new address (a socket address holding 6 bytes): 0, -EBUSY while the device runs,
// -EADDRNOTAVAIL for a multicast or all-zero one.
int eth_mac_addr(net_device *dev, void *addr);
// 0, or -EINVAL outside 68 to 1500.
int eth_change_mtu(net_device *dev, int new_mtu);
// A device named "eth%d" with Ethernet defaults and sizeof_priv private bytes, or null.
net_device *alloc_etherdev_mq(int sizeof_priv, unsigned int queue_count);
// The 14-byte header in front of the data: 14, or -14 when the destination is still unknown.
int eth_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr,
	       const void *saddr, unsigned int len);
// A header made without its destination: ARP's answer for IPv4 (0 filled, 1 queued), else 0.
int eth_rebuild_header(sk_buff *skb);
// Copies the frame's source address: 6.
int eth_header_parse(const sk_buff *skb, unsigned char *haddr);
// Fills a neighbour's cached header (type, device address, neighbour address): 0, or -1 for
// 802.3 length frames. The update rewrites only its destination.
int eth_header_cache(const struct neighbour *neigh, struct hh_cache *hh);
void eth_header_cache_update(struct hh_cache *hh, const struct net_device *dev, const unsigned char *haddr);
extern const struct header_ops eth_header_ops;
// Six bytes as "xx:xx:xx:xx:xx:xx" into buf (MAC_BUF_SIZE bytes); gives buf.
#define MAC_BUF_SIZE 18
char *print_mac(char *buf, const unsigned char *addr);
// len bytes as colon-joined hex pairs and a newline, within one page: the characters written.
ssize_t sysfs_format_mac(char *buf, const unsigned char *addr, int len);
}

inline net_device *alloc_etherdev(int sizeof_priv) { return alloc_etherdev_mq(sizeof_priv, 1); }

inline bool is_multicast_ether_addr(const u8 *addr) { return addr[0] & 1; }
// Whether two station addresses are the same, compared as three 16-bit words.
inline bool ether_addr_equal(const u8 *a, const u8 *b)
{
	u16 x[3], y[3];
	__builtin_memcpy(x, a, sizeof(x));
	__builtin_memcpy(y, b, sizeof(y));
	return !((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]));
}
inline bool is_zero_ether_addr(const u8 *addr)
{
	return !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]);
}
inline bool is_valid_ether_addr(const u8 *addr)
{
	return !is_multicast_ether_addr(addr) && !is_zero_ether_addr(addr);
}
