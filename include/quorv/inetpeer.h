// The peer store: long-lived data about remote IPv4 hosts (IP identification counter,
// reassembly generation, last TCP timestamp), one entry per address in one system-wide
// balanced tree, aged out once unused.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
struct inet_peer {
	inet_peer *avl_left, *avl_right;  // &peer_fake_node stands for no child
	__be32 v4daddr;
	u16 avl_height;  // the sentinel 0, a leaf 1
	u16 ip_id_count;  // next IP identification
	list_head unused;  // on the unused list while unreferenced, else empty
	u32 dtime;  // jiffies when the last reference went
	atomic_t refcnt;
	atomic_t rid;  // fragment generation
	u32 tcp_ts;
	unsigned long tcp_ts_stamp;  // seconds; 0 = none recorded
};

extern inet_peer peer_fake_node;
extern inet_peer *peer_root;
extern int peer_total;
extern spinlock_t inet_peer_idlock;

// Tunables (net.ipv4), in entries and jiffies.
extern int inet_peer_threshold;
extern int inet_peer_minttl;
extern int inet_peer_maxttl;
extern int inet_peer_gc_mintime;
extern int inet_peer_gc_maxtime;

void inet_initpeers(void);
// The entry of daddr with a new reference; with create, made when absent; none on failure.
inet_peer *inet_getpeer(__be32 daddr, int create);
void inet_putpeer(inet_peer *p);
}
