// Neighbour tables: link-layer addresses of next hops, their reachability state machine,
// resolution queues, proxy entries and cached link headers.
#pragma once

#include <quorv/err.h>
#include <quorv/jiffies.h>
#include <quorv/netdevice.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file_net.h>
#include <quorv/seqlock.h>
#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/timer.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

// Lays out the tables that map next-hop addresses to link-layer addresses, with the reference
// counting and fast send paths used on their entries. A table embeds its default parameters and
// points to hash buckets of neighbours and of proxy entries; each neighbour points back to its
// table, parameters, device and operations. A sender first calls neigh_event_send, which goes to
// the slower resolution call unless the entry's state already permits sending. Where a link header
// is cached, neigh_hh_output copies it in front of the packet and passes the buffer on. Holders
// pair neigh_hold or neigh_clone with neigh_release, whose last drop destroys the entry.
struct kmem_cache;
struct net;
struct neighbour;
struct pneigh_entry;
struct seq_file;
struct file_operations;

extern "C" {

#define NUD_NONE 0x00
#define NUD_INCOMPLETE 0x01
#define NUD_REACHABLE 0x02
#define NUD_STALE 0x04
#define NUD_DELAY 0x08
#define NUD_PROBE 0x10
#define NUD_FAILED 0x20
#define NUD_NOARP 0x40
#define NUD_PERMANENT 0x80
// STALE is absent here although it is part of NUD_VALID: such an entry has an address to use but
// is not in a timed state.
#define NUD_IN_TIMER (NUD_INCOMPLETE | NUD_REACHABLE | NUD_DELAY | NUD_PROBE)
// Leaves out NONE, INCOMPLETE and FAILED, the states without a usable address. STALE, DELAY and
// PROBE count as valid but not as connected, so a test for an address and a test for confirmed
// reachability need different masks.
#define NUD_VALID (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY)
#define NUD_CONNECTED (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE)
static_assert(NUD_IN_TIMER == 0x1b && NUD_VALID == 0xde && NUD_CONNECTED == 0xc2);

// ndm_flags
#define NTF_USE 0x01
#define NTF_PROXY 0x08
#define NTF_ROUTER 0x80

// neigh_update flags
#define NEIGH_UPDATE_F_OVERRIDE 0x00000001
#define NEIGH_UPDATE_F_WEAK_OVERRIDE 0x00000002
#define NEIGH_UPDATE_F_OVERRIDE_ISROUTER 0x00000004
#define NEIGH_UPDATE_F_ISROUTER 0x40000000
// Uses the top bit of a 32-bit word, so these flags must travel in an unsigned type, as the u32
// parameter of neigh_update does.
#define NEIGH_UPDATE_F_ADMIN 0x80000000

#define HH_DATA_MOD 16
// Offset at which a header of len bytes starts so that it ends on a 16-byte boundary. For 14 bytes
// it is 16 - 13 - 1 = 2; for 16 bytes it is 16 - 15 - 1 = 0.
#define HH_DATA_OFF(len) (HH_DATA_MOD - (((len) - 1) & (HH_DATA_MOD - 1)) - 1)
// Rounds up to whole 16-byte units: 14 gives 16 and 18 gives 32.
#define HH_DATA_ALIGN(len) (((len) + (HH_DATA_MOD - 1)) & ~(HH_DATA_MOD - 1))

struct hh_cache {
	hh_cache *hh_next;
	atomic_t hh_refcnt;
	__be16 hh_type;
	u16 hh_len;
	int (*hh_output)(sk_buff *skb);
	seqlock_t hh_lock;
	// The header sits at the end of its aligned space, with the padding in front. neigh_hh_output
	// copies the padding too, so hh_len must not exceed the 128 bytes here.
	unsigned long hh_data[128 / sizeof(unsigned long)];
};
static_assert(sizeof(((hh_cache *)nullptr)->hh_data) == 128);

struct neigh_parms;
struct neigh_table;

struct neigh_ops {
	int family;
	void (*solicit)(neighbour *neigh, sk_buff *skb);
	void (*error_report)(neighbour *neigh, sk_buff *skb);
	int (*output)(sk_buff *skb);
	int (*connected_output)(sk_buff *skb);
	int (*hh_output)(sk_buff *skb);
	int (*queue_xmit)(sk_buff *skb);
};

struct neigh_sysctl_table;

struct neigh_parms {
	net *net;
	net_device *dev;
	neigh_parms *next;
	int (*neigh_setup)(neighbour *neigh);
	void (*neigh_cleanup)(neighbour *neigh);
	neigh_table *tbl;
	neigh_sysctl_table *sysctl_table;
	int dead;
	atomic_t refcnt;
	rcu_head rcu_head;

	int base_reachable_time;
	int retrans_time;
	int gc_staletime;
	int reachable_time;
	int delay_probe_time;
	int queue_len;
	int ucast_probes;
	int app_probes;
	int mcast_probes;
	int anycast_delay;
	int proxy_delay;
	int proxy_qlen;
	int locktime;
};

struct neigh_statistics {
	unsigned long allocs;
	unsigned long destroys;
	unsigned long hash_grows;
	unsigned long res_failed;
	unsigned long lookups;
	unsigned long hits;
	unsigned long rcv_probes_mcast;
	unsigned long rcv_probes_ucast;
	unsigned long periodic_gc_runs;
	unsigned long forced_gc_runs;
	unsigned long unres_discards;
};

struct neighbour {
	neighbour *next;
	neigh_table *tbl;
	neigh_parms *parms;
	net_device *dev;
	unsigned long used;
	unsigned long confirmed;
	unsigned long updated;
	u8 flags;
	u8 nud_state;
	u8 type;
	u8 dead;
	atomic_t probes;
	rwlock_t lock;
	// Rounded up to whole longs: with four-byte longs, a length of 6 would reserve 8 bytes.
	unsigned char ha[(MAX_ADDR_LEN + sizeof(unsigned long) - 1) & ~(sizeof(unsigned long) - 1)];
	hh_cache *hh;
	// Every stored pointer that may outlive its lookup needs its own count, because the drop to
	// zero in neigh_release calls neigh_destroy at once.
	atomic_t refcnt;
	int (*output)(sk_buff *skb);
	sk_buff_head arp_queue;
	timer_list timer;
	const neigh_ops *ops;
	// Adds nothing to sizeof(neighbour), so an allocation must add room for the key, and this must
	// stay the last member.
	u8 primary_key[0];
};

struct pneigh_entry {
	pneigh_entry *next;
	net *net;
	net_device *dev;
	u8 flags;
	u8 key[0];
};

#define PNEIGH_HASHMASK 0xF

struct neigh_table {
	neigh_table *next;
	int family;
	int entry_size;
	int key_len;
	u32 (*hash)(const void *pkey, const net_device *dev);
	int (*constructor)(neighbour *neigh);
	int (*pconstructor)(pneigh_entry *n);
	void (*pdestructor)(pneigh_entry *n);
	void (*proxy_redo)(sk_buff *skb);
	const char *id;
	// Embedded by value and directly ahead of gc_interval; a member inserted between them would
	// shift the tunables that are found by position.
	neigh_parms parms;
	// Table-wide tunables: the sysctl table binds them right behind the default parameters.
	int gc_interval;
	int gc_thresh1;
	int gc_thresh2;
	int gc_thresh3;
	unsigned long last_flush;
	delayed_work gc_work;
	timer_list proxy_timer;
	sk_buff_head proxy_queue;
	atomic_t entries;
	rwlock_t lock;
	unsigned long last_rand;
	kmem_cache *kmem_cachep;
	neigh_statistics *stats;
	neighbour **hash_buckets;
	unsigned int hash_mask;
	u32 hash_rnd;
	pneigh_entry **phash_buckets;
};

// Proxy bookkeeping in a buffer's control block.
struct neighbour_cb {
	unsigned long sched_next;
	unsigned int flags;
};
#define LOCALLY_ENQUEUED 0x1
// A view of skb->cb, not a separate allocation: writing through it overwrites what another user of
// the control block left there.
inline neighbour_cb *NEIGH_CB(sk_buff *skb) { return (neighbour_cb *)skb->cb; }

extern neigh_table *neigh_tables;
extern rwlock_t neigh_tbl_lock;

void neigh_table_init(neigh_table *tbl);
void neigh_table_init_no_netlink(neigh_table *tbl);
int neigh_table_clear(neigh_table *tbl);

neighbour *neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev);
neighbour *neigh_lookup_nodev(neigh_table *tbl, net *net, const void *pkey);
neighbour *neigh_create(neigh_table *tbl, const void *pkey, net_device *dev);
void neigh_destroy(neighbour *neigh);
int __neigh_event_send(neighbour *neigh, sk_buff *skb);
int neigh_update(neighbour *neigh, const u8 *lladdr, u8 new_state, u32 flags);
void neigh_changeaddr(neigh_table *tbl, net_device *dev);
int neigh_ifdown(neigh_table *tbl, net_device *dev);
int neigh_resolve_output(sk_buff *skb);
int neigh_connected_output(sk_buff *skb);
int neigh_compat_output(sk_buff *skb);
int neigh_blackhole(sk_buff *skb);
neighbour *neigh_event_ns(neigh_table *tbl, u8 *lladdr, void *saddr, net_device *dev);
void neigh_invalidate(neighbour *neigh);
void neigh_timer_handler(unsigned long arg);
void neigh_for_each(neigh_table *tbl, void (*cb)(neighbour *, void *), void *cookie);
void __neigh_for_each_release(neigh_table *tbl, int (*cb)(neighbour *));
void neigh_update_notify(neighbour *neigh);

neigh_parms *neigh_parms_alloc(net_device *dev, neigh_table *tbl);
void neigh_parms_release(neigh_table *tbl, neigh_parms *parms);
unsigned long neigh_rand_reach_time(unsigned long base);

pneigh_entry *pneigh_lookup(neigh_table *tbl, net *net, const void *key, net_device *dev,
			    int creat);
pneigh_entry *__pneigh_lookup(neigh_table *tbl, net *net, const void *key, net_device *dev);
int pneigh_delete(neigh_table *tbl, net *net, const void *key, net_device *dev);
void pneigh_enqueue(neigh_table *tbl, neigh_parms *p, sk_buff *skb);

// Netlink, sysctls and statistics of the tables.
int neigh_fill_info(sk_buff *skb, neighbour *neigh, u32 pid, u32 seq, int type, unsigned int flags);
void __neigh_notify(neighbour *neigh, int type, int flags);
int neigh_sysctl_register(net_device *dev, neigh_parms *p, int p_id, int pdev_id, const char *p_name,
			  proc_handler *handler, ctl_handler *strategy);
void neigh_sysctl_unregister(neigh_parms *p);
extern const file_operations neigh_stat_seq_fops;
int neigh_stat_proc_create(neigh_table *tbl);
void neigh_stat_proc_remove(neigh_table *tbl);
int neigh_init(void);

// A protocol's /proc iterator over one table: the private record of its seq file.
#define NEIGH_SEQ_NEIGH_ONLY 0x1  // entries only, no proxy entries
#define NEIGH_SEQ_IS_PNEIGH 0x2   // the walk has moved on to proxy entries
#define NEIGH_SEQ_SKIP_NOARP 0x4  // skip entries whose only state is NOARP
struct neigh_seq_state {
	seq_net_private p;
	neigh_table *tbl;
	// Optional: decides per entry, non-null shows it.
	void *(*neigh_sub_iter)(neigh_seq_state *state, neighbour *n, loff_t *pos);
	unsigned int bucket;
	// Holds both the walk's options and its progress bit NEIGH_SEQ_IS_PNEIGH, so changes must set
	// or clear single bits and keep the rest.
	unsigned int flags;
};
void *neigh_seq_start(seq_file *seq, loff_t *pos, neigh_table *tbl, unsigned int neigh_seq_flags);
void *neigh_seq_next(seq_file *seq, void *v, loff_t *pos);
void neigh_seq_stop(seq_file *seq, void *v);
}

// The caller gives up its reference and must not touch the entry afterwards. Null is not accepted,
// unlike in neigh_clone.
inline void neigh_release(neighbour *neigh)
{
	if (__atomic_sub_fetch(&neigh->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		neigh_destroy(neigh);
}

// Copies nothing: the same entry comes back with one more reference, and null passes through. The
// entry must already be kept alive by someone while the count rises.
inline neighbour *neigh_clone(neighbour *neigh)
{
	if (neigh)
		__atomic_add_fetch(&neigh->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return neigh;
}

inline void neigh_hold(neighbour *neigh)
{
	__atomic_add_fetch(&neigh->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

// Only stamps the time; nud_state is left as it is, so a stale entry does not become reachable by
// this call alone.
inline void neigh_confirm(neighbour *neigh)
{
	if (neigh)
		neigh->confirmed = jiffies;
}

inline int neigh_event_send(neighbour *neigh, sk_buff *skb)
{
	neigh->used = jiffies;
	// The mask is 0xc2 | 0x08 | 0x10 = 0xda. A STALE entry (0x04) therefore takes the slow call
	// even though its address is valid, as do NONE, INCOMPLETE and FAILED. A return of 0 from here
	// means the caller can send now.
	if (!(neigh->nud_state & (NUD_CONNECTED | NUD_DELAY | NUD_PROBE)))
		return __neigh_event_send(neigh, skb);
	return 0;
}

inline neighbour *__neigh_lookup(neigh_table *tbl, const void *pkey, net_device *dev, int creat)
{
	neighbour *n = neigh_lookup(tbl, pkey, dev);
	if (n || !creat)
		return n;
	n = neigh_create(tbl, pkey, dev);
	// An error pointer from creation becomes null, so callers need one test but cannot learn why
	// it failed.
	return IS_ERR(n) ? nullptr : n;
}

// Sends through a cached header: copies it in front of the network header under its sequence lock.
inline int neigh_hh_output(hh_cache *hh, sk_buff *skb)
{
	unsigned seq;
	unsigned int hh_len;
	do {
		// Length and bytes must come from the same version of the header. If a writer intervened,
		// the whole copy is repeated, which only rewrites headroom because skb->data has not moved
		// yet.
		seq = read_seqbegin(&hh->hh_lock);
		hh_len = hh->hh_len;
		// Ethernet's header fits the first aligned unit: a copy of fixed size, inline.
		if (hh_len <= HH_DATA_MOD)
			__builtin_memcpy(skb->data - HH_DATA_MOD, hh->hh_data, HH_DATA_MOD);
		else
			memcpy(skb->data - HH_DATA_ALIGN(hh_len), hh->hh_data, HH_DATA_ALIGN(hh_len));
	} while (read_seqretry(&hh->hh_lock, seq));
	// Done once, after the loop, so a retry cannot push twice. With a 14-byte header, 16 bytes
	// were copied from data - 16 and the push moves data back by 14, leaving the 2 padding bytes
	// outside the packet. The headroom must therefore hold the aligned length, not just hh_len.
	skb_push(skb, hh_len);
	return hh->hh_output(skb);
}
