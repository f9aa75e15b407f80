// ARP: IPv4 neighbour resolution on broadcast links, as addresses, routes and the socket
// ioctls reach it.
#pragma once

#include <quorv/compiler.h>
#include <quorv/net.h>
#include <quorv/types.h>

struct net;
struct net_device;
struct neigh_parms;
struct neigh_table;
struct neighbour;
struct dst_entry;
struct sk_buff;
struct packet_type;

#define ETH_P_ARP 0x0806

// Operations of an ARP packet.
#define ARPOP_REQUEST 1
#define ARPOP_REPLY 2

// Hardware types of devices that ARP treats apart.
#define ARPHRD_NETROM 0
#define ARPHRD_AX25 3
#define ARPHRD_IEEE802 6
#define ARPHRD_DLCI 15
#define ARPHRD_INFINIBAND 32
#define ARPHRD_ATM 19
#define ARPHRD_ROSE 270
#define ARPHRD_FDDI 774
#define ARPHRD_HIPPI 780
#define ARPHRD_IEEE802_TR 800

// The socket ioctls of the cache.
#define SIOCDARP 0x8953
#define SIOCGARP 0x8954
#define SIOCSARP 0x8955

// Binary number of net.ipv4.neigh, below net.ipv4.
#define NET_IPV4_NEIGH 17

// arp_flags of a request record.
#define ATF_COM 0x02
#define ATF_PERM 0x04
#define ATF_PUBL 0x08
#define ATF_NETMASK 0x20
#define ATF_DONTPUB 0x40

extern "C" {
struct arphdr {
	__be16 ar_hrd;
	__be16 ar_pro;
	u8 ar_hln;
	u8 ar_pln;
	__be16 ar_op;
	// Then sender hardware and IPv4 address, target hardware and IPv4 address.
};
static_assert(sizeof(arphdr) == 8);

struct arpreq {
	sockaddr arp_pa;
	sockaddr arp_ha;  // family: the hardware type
	int arp_flags;
	sockaddr arp_netmask;
	char arp_dev[16];
};
static_assert(sizeof(arpreq) == 68);

// A device's parameters, entries, and the announcement of a new address.
neigh_parms *arp_parms_alloc(net_device *dev);
void arp_ifdown(net_device *dev);
void arp_send_gratuitous(net_device *dev, unsigned int addr);
// The neighbour state of a gateway; 0 when no entry exists.
unsigned char arp_gateway_state(net_device *dev, unsigned int gw);
void arp_init(void);
int arp_ioctl(net *net, unsigned int cmd, void __user *arg);

extern neigh_table arp_tbl;
u32 arp_hash(const void *pkey, const net_device *dev);
int arp_constructor(neighbour *neigh);
void arp_solicit(neighbour *neigh, sk_buff *skb);
void arp_error_report(neighbour *neigh, sk_buff *skb);
// Gives a new route its neighbour entry: 0 or an error (-ENOBUFS with the table full).
int arp_bind_neighbour(dst_entry *dst);
// 0 with haddr filled, or 1 when the packet waits for resolution or was dropped.
int arp_find(unsigned char *haddr, sk_buff *skb);
int arp_mc_map(__be32 addr, u8 *haddr, net_device *dev, int dir);
sk_buff *arp_create(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip,
		    const unsigned char *dest_hw, const unsigned char *src_hw,
		    const unsigned char *target_hw);
void arp_xmit(sk_buff *skb);
void arp_send(int type, int ptype, __be32 dest_ip, net_device *dev, __be32 src_ip,
	      const unsigned char *dest_hw, const unsigned char *src_hw, const unsigned char *target_hw);
int arp_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int arp_process(sk_buff *skb);
void parp_redo(sk_buff *skb);
// /proc/net/arp of a namespace.
int arp_proc_init(net *net);
void arp_proc_exit(net *net);
}
