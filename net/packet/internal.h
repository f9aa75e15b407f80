// Packet sockets: the socket record shared by the family's files.
#pragma once

#include <quorv/if_packet.h>
#include <quorv/mutex.h>
#include <quorv/net.h>
#include <quorv/netdevice.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>

struct page;

struct packet_mclist {
	packet_mclist *next;
	int ifindex;
	int count;
	unsigned short type;
	unsigned short alen;
	unsigned char addr[MAX_ADDR_LEN];
};

struct packet_ring_buffer {
	char **pg_vec;
	unsigned int head;
	unsigned int frames_per_block;
	unsigned int frame_size;
	unsigned int frame_max;
	unsigned int pg_vec_order;
	unsigned int pg_vec_pages;
	unsigned int pg_vec_len;
	atomic_t pending;
};

struct packet_sock {
	sock sk;  // first: the generic code sees a sock
	tpacket_stats stats;
	packet_ring_buffer rx_ring;
	packet_ring_buffer tx_ring;
	int copy_thresh;
	spinlock_t bind_lock;
	mutex pg_vec_lock;
	unsigned int running : 1, auxdata : 1, origdev : 1, tp_loss : 1;
	int ifindex;
	__be16 num;
	packet_mclist *mclist;
	atomic_t mapped;
	tpacket_versions tp_version;
	unsigned int tp_hdrlen;
	unsigned int tp_reserve;
	packet_type prot_hook;
	hlist_node list;  // in the namespace's list
};

// Control block of a queued received frame.
struct packet_skb_cb {
	unsigned int origlen;
	union {
		sockaddr_pkt pkt;
		sockaddr_ll ll;
	} sa;
};
#define PACKET_SKB_CB(skb) ((packet_skb_cb *)((skb)->cb))

inline packet_sock *pkt_sk(sock *sk) { return (packet_sock *)sk; }

extern "C" {
// The receive handlers, the ring's among them (packet_ring.cpp).
int packet_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
int tpacket_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
// Runs the socket's filter: 0 drops, else the most bytes to keep.
unsigned int packet_run_filter(sock *sk, sk_buff *skb, unsigned int res);
// Fills a link-level address from the frame and its device.
void packet_fill_addr(packet_sock *po, sk_buff *skb, net_device *dev, net_device *orig_dev,
		      sockaddr_ll *sll);
// Puts the frame back as the caller gave it: a handler may only have moved data and length.
void packet_restore(sk_buff *skb, unsigned char *data, unsigned int len);

// Rings: set-up and removal, mapping, polling and sending through the transmit ring.
int packet_set_ring(sock *sk, tpacket_req *req, int closing, int tx_ring);
int packet_mmap(file *file, socket *sock, vm_area_struct *vma);
bool packet_rx_ring_ready(packet_sock *po);
bool packet_tx_ring_ready(packet_sock *po);
int tpacket_snd(packet_sock *po, msghdr *msg);

// The namespace's sockets, for /proc/net/packet and device events.
struct netns_packet {
	rwlock_t lock;
	hlist_head list;
};
netns_packet *packet_net(net *net);
int packet_proc_init(net *net);
void packet_proc_exit(net *net);
}
