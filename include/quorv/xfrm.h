// IPsec policies and security associations: the records both families share, the databases'
// calls, the key-manager, type and mode registries and the algorithm catalogue.
#pragma once

#include <quorv/flow.h>
#include <quorv/gfp_flags.h>
#include <quorv/list.h>
#include <quorv/netns_xfrm.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct dst_entry;
struct dst_ops;
struct module;
struct mutex;
struct net;
struct net_device;
struct sk_buff;
struct sock;

#define XFRM_POLICY_IN 0
#define XFRM_POLICY_OUT 1
#define XFRM_POLICY_FWD 2

#define XFRM_POLICY_TYPE_MAIN 0
#define XFRM_POLICY_TYPE_SUB 1
#define XFRM_POLICY_TYPE_ANY 255

#define XFRM_POLICY_ALLOW 0
#define XFRM_POLICY_BLOCK 1

#define XFRM_POLICY_LOCALOK 1
#define XFRM_POLICY_ICMP 2

// Sizes xfrm_vec in each policy, so a policy carries at most six templates and code that fills the
// array must stop there.
#define XFRM_MAX_DEPTH 6

#define XFRM_MODE_TRANSPORT 0
#define XFRM_MODE_TUNNEL 1
#define XFRM_MODE_ROUTEOPTIMIZATION 2
#define XFRM_MODE_IN_TRIGGER 3
#define XFRM_MODE_BEET 4
// Also the length of mode_map, so valid modes run from 0 to 4. A new mode needs this raised with
// it.
#define XFRM_MODE_MAX 5

#define XFRM_MODE_FLAG_TUNNEL 1

// The type flags are separate bits and may be combined in one flags byte, unlike the state values
// below, which are a plain sequence.
#define XFRM_TYPE_NON_FRAGMENT 1
#define XFRM_TYPE_REPLAY_PROT 2
#define XFRM_TYPE_LOCAL_COADDR 4
#define XFRM_TYPE_REMOTE_COADDR 8

#define XFRM_STATE_VOID 0
#define XFRM_STATE_ACQ 1
#define XFRM_STATE_VALID 2
#define XFRM_STATE_ERROR 3
#define XFRM_STATE_EXPIRED 4
#define XFRM_STATE_DEAD 5

#define XFRM_STATE_WILDRECV 8
// A state whose peer may send ICMP errors about the packets it protects.
#define XFRM_STATE_ICMP 16

#define XFRM_AE_CR 16
#define XFRM_AE_CE 32
#define XFRM_TIME_DEFER 1

#define XFRM_MSG_EXPIRE 24
#define XFRM_MSG_POLEXPIRE 27
#define XFRM_MSG_NEWAE 30
#define XFRMNLGRP_AEVENTS 5

// A wildcard for callers that select by protocol; xfrm_id_proto_match expands it to the three
// IPsec protocols and not to every number.
#define IPSEC_PROTO_ANY 255
// The largest u64, so no counter can go past a limit set to it.
#define XFRM_INF (~(u64)0)

// Families the per-family tables have room for.
#define XFRM_NPROTO 37

// The largest bucket count of any policy or state table.
#define XFRM_HASH_MAX 1048576u

#define XFRM_USER_POLICY_MAX 4096

#define XFRM_AUDIT_TYPE 1415

extern "C" {

// An IPv4 address uses just the first four bytes and says nothing about the other twelve. Compare
// and test addresses with xfrm_addr_equal and xfrm_addr_any, passing the family, rather than over
// the whole union.
typedef union {
	__be32 a4;
	__be32 a6[4];
	u8 bytes[16];
} xfrm_address_t;

struct xfrm_selector {
	xfrm_address_t daddr;
	xfrm_address_t saddr;
	// Ports and their masks are in network byte order, like the fields of a packet header, so a
	// host-order number must be converted before it is stored or compared here.
	__be16 dport;
	__be16 dport_mask;
	__be16 sport;
	__be16 sport_mask;
	u16 family;
	u8 prefixlen_d;
	u8 prefixlen_s;
	u8 proto;
	int ifindex;
	u32 user;
};

// Limits come in soft and hard pairs. The hard argument of km_state_expired and km_policy_expired
// tells key managers which of the two was reached.
struct xfrm_lifetime_cfg {
	u64 soft_byte_limit;
	u64 hard_byte_limit;
	u64 soft_packet_limit;
	u64 hard_packet_limit;
	u64 soft_add_expires_seconds;
	u64 hard_add_expires_seconds;
	u64 soft_use_expires_seconds;
	u64 hard_use_expires_seconds;
};

// The running totals and times that the limits of xfrm_lifetime_cfg are measured against: the add
// limits count from add_time, the use limits from use_time.
struct xfrm_lifetime_cur {
	u64 bytes;
	u64 packets;
	u64 add_time;
	u64 use_time;
};

// Together with the address family, these three fields are the key that xfrm_state_lookup takes.
struct xfrm_id {
	xfrm_address_t daddr;
	__be32 spi;
	u8 proto;
};

struct xfrm_tmpl {
	xfrm_id id;
	xfrm_address_t saddr;
	u16 encap_family;
	u32 reqid;
	u8 mode;
	u8 share;
	u8 optional;
	u8 allalgs;
	u32 aalgos;
	u32 ealgos;
	u32 calgos;
};

// Embedded both in a policy and in a walk, so that a walk can be linked among the policies to mark
// its place. Code going through such a list must tell the two apart before it converts an entry to
// its container.
struct xfrm_policy_walk_entry {
	list_head all;
	u8 dead;
};

struct xfrm_policy_walk {
	xfrm_policy_walk_entry walk;
	u8 type;
	u32 seq;
};

// Shared by reference count: xfrm_pol_hold takes a reference, and the xfrm_pol_put that drops the
// last one destroys the policy.
struct xfrm_policy {
	net *xp_net;
	// A policy has two hash links, one for lookup by address and one for lookup by index, so it
	// must come off both chains before it is freed.
	hlist_node bydst;
	hlist_node byidx;
	rwlock_t lock;
	atomic_t refcnt;
	timer_list timer;
	u32 priority;
	u32 index;
	xfrm_selector selector;
	xfrm_lifetime_cfg lft;
	xfrm_lifetime_cur curlft;
	dst_entry *bundles;
	xfrm_policy_walk_entry walk;
	u8 type;
	u8 action;
	u8 flags;
	// How many entries of xfrm_vec are in use, never more than XFRM_MAX_DEPTH.
	u8 xfrm_nr;
	u16 family;
	void *security;
	xfrm_tmpl xfrm_vec[XFRM_MAX_DEPTH];
};

// Serves two purposes: as the km member of a state, and by itself as the cursor of a walk over
// states, which can therefore be linked among them.
struct xfrm_state_walk {
	list_head all;
	u8 state;
	// Both names share one byte. In a state it is the dying mark; in a walk it is the protocol
	// given to xfrm_state_walk_init. Reading it needs to know which of the two the entry is.
	union {
		u8 dying;
		u8 proto;
	};
	u32 seq;
};

// Holds the outgoing sequence number in oseq and the incoming one in seq. The bitmap has 32 bits,
// so it can remember at most 32 incoming sequence numbers.
struct xfrm_replay_state {
	u32 oseq;
	u32 seq;
	u32 bitmap;
};

struct xfrm_algo {
	char alg_name[64];
	unsigned int alg_key_len;  // in bits
	// The key follows the record in the same allocation. Its length is in bits, so the bytes to
	// allocate and copy are (bits + 7) / 8: a 160-bit key adds 20 bytes to the record.
	char alg_key[];
};

// Not interchangeable with xfrm_algo: the extra length field moves the key from offset 68 to
// offset 72.
struct xfrm_algo_aead {
	char alg_name[64];
	unsigned int alg_key_len;
	unsigned int alg_icv_len;
	char alg_key[];
};

struct xfrm_encap_tmpl {
	u16 encap_type;
	__be16 encap_sport;
	__be16 encap_dport;
	xfrm_address_t encap_oa;
};

struct xfrm_stats {
	u32 replay_window;
	u32 replay;
	u32 integrity_failed;
};

struct xfrm_type;
struct xfrm_mode;

struct xfrm_state {
	net *xs_net;
	// One link for two lists: a state must leave its bydst chain before it is queued for garbage
	// collection, or the chain would be broken.
	union {
		hlist_node gclist;
		hlist_node bydst;
	};
	hlist_node bysrc;
	hlist_node byspi;
	atomic_t refcnt;
	spinlock_t lock;
	xfrm_id id;
	xfrm_selector sel;
	u32 genid;
	xfrm_state_walk km;
	struct {
		u32 reqid;
		u8 mode;
		u8 replay_window;
		u8 aalgo, ealgo, calgo;
		u8 flags;
		u16 family;
		xfrm_address_t saddr;
		int header_len;
		int trailer_len;
	} props;
	xfrm_lifetime_cfg lft;
	xfrm_algo *aalg;
	xfrm_algo *ealg;
	xfrm_algo *calg;
	xfrm_algo_aead *aead;
	xfrm_encap_tmpl *encap;
	xfrm_address_t *coaddr;
	// A state may rely on another state as its tunnel. The counter tunnel_users belongs to the
	// state being relied on, and xfrm_state_kern reports whether it is nonzero.
	xfrm_state *tunnel;
	atomic_t tunnel_users;
	xfrm_replay_state replay;
	// A second set of replay counters beside the live one, from which the progress since an
	// earlier moment can be worked out and held against replay_maxdiff.
	xfrm_replay_state preplay;
	u32 xflags;
	u32 replay_maxage;
	u32 replay_maxdiff;
	timer_list rtimer;
	xfrm_stats stats;
	xfrm_lifetime_cur curlft;
	timer_list timer;
	unsigned long lastused;
	const xfrm_type *type;
	// Modes are registered per family, so a tunnel whose inner and outer packets differ in family
	// needs a separate mode for each side.
	xfrm_mode *inner_mode;
	xfrm_mode *inner_mode_iaf;
	xfrm_mode *outer_mode;
	void *security;
	void *data;
};

struct km_event {
	// The meaning depends on event, so check event before reading it.
	u32 data;  // hard flag, protocol, by-id flag, replay event or type
	u32 seq;
	u32 pid;
	u32 event;
	net *net;
};

struct xfrm_kmaddress {
	xfrm_address_t local;
	xfrm_address_t remote;
	u32 reserved;
	u16 family;
};

// The old and new ends have their own families, so read the old addresses with old_family and the
// new ones with new_family.
struct xfrm_migrate {
	xfrm_address_t old_daddr;
	xfrm_address_t old_saddr;
	xfrm_address_t new_daddr;
	xfrm_address_t new_saddr;
	u8 proto;
	u8 mode;
	u16 reserved;
	u32 reqid;
	u16 old_family;
	u16 new_family;
};

// The list link is part of the record, so a registered manager must stay in memory until
// xfrm_unregister_km has taken it off.
struct xfrm_mgr {
	list_head list;
	const char *id;
	int (*notify)(xfrm_state *x, km_event *c);
	int (*acquire)(xfrm_state *x, xfrm_tmpl *t, xfrm_policy *xp, int dir);
	xfrm_policy *(*compile_policy)(sock *sk, int opt, u8 *data, int len, int *dir);
	int (*new_mapping)(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
	int (*notify_policy)(xfrm_policy *x, int dir, km_event *c);
	int (*report)(net *net, u8 proto, xfrm_selector *sel, xfrm_address_t *addr);
	int (*migrate)(xfrm_selector *sel, u8 dir, u8 type, xfrm_migrate *m, int num_bundles,
		       xfrm_kmaddress *k);
};

struct xfrm_type {
	const char *description;
	module *owner;
	u8 proto;
	u8 flags;
	int (*init_state)(xfrm_state *x);
	void (*destructor)(xfrm_state *x);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	int (*reject)(xfrm_state *x, sk_buff *skb, flowi *fl);
	int (*hdr_offset)(xfrm_state *x, sk_buff *skb, u8 **nexthdr);
	u32 (*get_mtu)(xfrm_state *x, int mtu);
};

struct xfrm_state_afinfo;

struct xfrm_mode {
	int (*input2)(xfrm_state *x, sk_buff *skb);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output2)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	xfrm_state_afinfo *afinfo;
	module *owner;
	// The mode's number, an index into mode_map, so it must be below XFRM_MODE_MAX.
	unsigned int encap;
	int flags;
};

struct xfrm_state_afinfo {
	unsigned int family;
	unsigned int proto;
	__be16 eth_proto;
	module *owner;
	// Indexed by protocol number. With 256 entries each u8 value is in range, whereas mode_map
	// below has five and needs a bounds check first.
	const xfrm_type *type_map[256];
	xfrm_mode *mode_map[XFRM_MODE_MAX];
	int (*init_flags)(xfrm_state *x);
	void (*init_tempsel)(xfrm_state *x, flowi *fl, xfrm_tmpl *tmpl, xfrm_address_t *daddr,
			     xfrm_address_t *saddr);
	// The sorters write the order into dst and read from src; both arrays need room for n
	// pointers.
	int (*tmpl_sort)(xfrm_tmpl **dst, xfrm_tmpl **src, int n);
	int (*state_sort)(xfrm_state **dst, xfrm_state **src, int n);
	int (*output)(sk_buff *skb);
	int (*extract_input)(xfrm_state *x, sk_buff *skb);
	int (*extract_output)(xfrm_state *x, sk_buff *skb);
	int (*transport_finish)(sk_buff *skb, int async);
};

struct xfrm_policy_afinfo {
	unsigned short family;
	dst_ops *dst_ops;
	void (*garbage_collect)(net *net);
	dst_entry *(*dst_lookup)(net *net, int tos, xfrm_address_t *saddr, xfrm_address_t *daddr);
	int (*get_saddr)(net *net, xfrm_address_t *saddr, xfrm_address_t *daddr);
	dst_entry *(*find_bundle)(flowi *fl, xfrm_policy *policy);
	void (*decode_session)(sk_buff *skb, flowi *fl, int reverse);
	int (*get_tos)(flowi *fl);
	int (*init_path)(dst_entry *path, dst_entry *dst, int nfheader_len);
	int (*fill_dst)(dst_entry *xdst, net_device *dev);
};

struct xfrm_audit {
	u32 loginuid;
	u32 sessionid;
	u32 secid;
};

struct xfrmk_spdinfo {
	u32 incnt, outcnt, fwdcnt;
	u32 inscnt, outscnt, fwdscnt;
	u32 spdhcnt;
	u32 spdhmcnt;
};

struct xfrmk_sadinfo {
	u32 sadhcnt;
	u32 sadhmcnt;
	u32 sadcnt;
};

extern rwlock_t xfrm_policy_lock;
extern spinlock_t xfrm_state_lock;
// A mutex may sleep and the two locks above may not be held across a sleep, so take this one first
// when both kinds are needed.
extern mutex xfrm_cfg_mutex;

// The policy database.
xfrm_policy *xfrm_policy_alloc(net *net, gfp_t gfp);
// Reached through xfrm_pol_put when the count falls to zero. Holders drop their reference instead
// of calling it.
void xfrm_policy_destroy(xfrm_policy *policy);
int xfrm_policy_insert(int dir, xfrm_policy *policy, int excl);
int xfrm_policy_delete(xfrm_policy *policy, int dir);
// The result is a pointer, so the reason for a failure comes back separately through err.
xfrm_policy *xfrm_policy_byid(net *net, u8 type, int dir, u32 id, int delete_it, int *err);
xfrm_policy *xfrm_policy_bysel_ctx(net *net, u8 type, int dir, xfrm_selector *sel, void *ctx,
				   int delete_it, int *err);
int xfrm_policy_flush(net *net, u8 type, xfrm_audit *audit_info);
// Begin a walk here and end it with xfrm_policy_walk_done. The walk record carries a list link, so
// it must not go out of scope while still linked.
int xfrm_policy_walk_init(struct xfrm_policy_walk *walk, u8 type);
int xfrm_policy_walk(net *net, struct xfrm_policy_walk *walk,
		     int (*func)(xfrm_policy *, int, int, void *), void *data);
void xfrm_policy_walk_done(struct xfrm_policy_walk *walk);
int xfrm_sk_policy_insert(sock *sk, int dir, xfrm_policy *pol);
int __xfrm_sk_clone_policy(sock *sk);
void xfrm_sk_free_policy(sock *sk);
void xfrm_spd_getinfo(xfrmk_spdinfo *si);
int xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo);
int xfrm_policy_unregister_afinfo(xfrm_policy_afinfo *afinfo);
xfrm_policy_afinfo *xfrm_policy_get_afinfo(unsigned short family);
void xfrm_policy_put_afinfo(xfrm_policy_afinfo *afinfo);
void xfrm_audit_policy_add(xfrm_policy *xp, int result, u32 auid, u32 ses, u32 secid);
void xfrm_audit_policy_delete(xfrm_policy *xp, int result, u32 auid, u32 ses, u32 secid);
hlist_head *xfrm_hash_alloc(unsigned int sz);
// The size is passed again, so the owner of a table must keep it and give the same value that was
// used to allocate it.
void xfrm_hash_free(hlist_head *n, unsigned int sz);
void xfrm_init(void);
int xfrm_net_init(net *net);
void xfrm_net_exit(net *net);

// The state database.
xfrm_state *xfrm_state_alloc(net *net);
// What xfrm_state_put calls on the last reference; it is not for a caller while others may still
// hold the state.
void __xfrm_state_destroy(xfrm_state *x);
void xfrm_state_insert(xfrm_state *x);
// Unlike xfrm_state_insert, which returns nothing, this can refuse the state, so the result must
// be checked.
int xfrm_state_add(xfrm_state *x);
int xfrm_state_update(xfrm_state *x);
xfrm_state *xfrm_state_lookup(net *net, xfrm_address_t *daddr, __be32 spi, u8 proto,
			      unsigned short family);
xfrm_state *xfrm_state_lookup_byaddr(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr,
				     u8 proto, unsigned short family);
xfrm_state *xfrm_state_find(xfrm_address_t *daddr, xfrm_address_t *saddr, flowi *fl,
			    xfrm_tmpl *tmpl, xfrm_policy *pol, int *err, unsigned short family);
xfrm_state *xfrm_stateonly_find(net *net, xfrm_address_t *daddr, xfrm_address_t *saddr,
				unsigned short family, u8 mode, u8 proto, u32 reqid);
xfrm_state *xfrm_find_acq(net *net, u8 mode, u32 reqid, u8 proto, xfrm_address_t *daddr,
			  xfrm_address_t *saddr, int create, unsigned short family);
xfrm_state *xfrm_find_acq_byseq(net *net, u32 seq);
u32 xfrm_get_acqseq(void);
// The range is in host byte order while id.spi is in network order: 0x100 within the range is
// stored as the bytes 00 00 01 00.
int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high);
int __xfrm_state_delete(xfrm_state *x);
int xfrm_state_delete(xfrm_state *x);
void xfrm_state_delete_tunnel(xfrm_state *x);
int xfrm_state_flush(net *net, u8 proto, xfrm_audit *audit_info);
// Follows the same sequence as a policy walk: init, the walk itself, then xfrm_state_walk_done to
// unlink the cursor.
void xfrm_state_walk_init(struct xfrm_state_walk *walk, u8 proto);
int xfrm_state_walk(net *net, struct xfrm_state_walk *walk, int (*func)(xfrm_state *, int, void *),
		    void *data);
void xfrm_state_walk_done(struct xfrm_state_walk *walk);
int xfrm_state_check_expire(xfrm_state *x);
int xfrm_state_mtu(xfrm_state *x, int mtu);
void xfrm_sad_getinfo(xfrmk_sadinfo *si);
int xfrm_state_init(net *net);
void xfrm_state_fini(net *net);
// Check comes before the packet is processed and xfrm_replay_advance after its integrity is
// confirmed. Advancing earlier would let a damaged packet move the window and make good ones look
// too old.
int xfrm_replay_check(xfrm_state *x, sk_buff *skb, __be32 seq);
void xfrm_replay_advance(xfrm_state *x, __be32 seq);
void xfrm_replay_notify(xfrm_state *x, int event);
void xfrm_audit_state_add(xfrm_state *x, int result, u32 auid, u32 ses, u32 secid);
void xfrm_audit_state_delete(xfrm_state *x, int result, u32 auid, u32 ses, u32 secid);
void xfrm_audit_state_replay_overflow(xfrm_state *x, sk_buff *skb);
void xfrm_audit_state_replay(xfrm_state *x, sk_buff *skb, __be32 net_seq);
void xfrm_audit_state_notfound_simple(sk_buff *skb, u16 family);
void xfrm_audit_state_notfound(sk_buff *skb, u16 family, __be32 net_spi, __be32 net_seq);
void xfrm_audit_state_icvfail(xfrm_state *x, sk_buff *skb, u8 proto);

// Flows against selectors.
int xfrm_selector_match(const xfrm_selector *sel, const flowi *fl, unsigned short family);
__be16 xfrm_flowi_dport(const flowi *fl);
__be16 xfrm_flowi_sport(const flowi *fl);
xfrm_address_t *xfrm_flowi_daddr(flowi *fl, unsigned short family);
xfrm_address_t *xfrm_flowi_saddr(flowi *fl, unsigned short family);

// Key managers and the type, mode and family registries.
int xfrm_register_km(xfrm_mgr *km);
int xfrm_unregister_km(xfrm_mgr *km);
void km_state_notify(xfrm_state *x, km_event *c);
void km_state_expired(xfrm_state *x, int hard, u32 pid);
int km_query(xfrm_state *x, xfrm_tmpl *t, xfrm_policy *pol);
int km_new_mapping(xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
void km_policy_notify(xfrm_policy *xp, int dir, km_event *c);
void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 pid);
int km_report(net *net, u8 proto, xfrm_selector *sel, xfrm_address_t *addr);
int km_migrate(xfrm_selector *sel, u8 dir, u8 type, xfrm_migrate *m, int num_bundles,
	       xfrm_kmaddress *k);
int xfrm_user_policy(sock *sk, int optname, u8 __user *optval, int optlen);
int xfrm_state_register_afinfo(xfrm_state_afinfo *afinfo);
int xfrm_state_unregister_afinfo(xfrm_state_afinfo *afinfo);
xfrm_state_afinfo *xfrm_state_get_afinfo(unsigned int family);
void xfrm_state_put_afinfo(xfrm_state_afinfo *afinfo);
int xfrm_register_type(const xfrm_type *type, unsigned short family);
int xfrm_unregister_type(const xfrm_type *type, unsigned short family);
int xfrm_register_mode(xfrm_mode *mode, int family);
int xfrm_unregister_mode(xfrm_mode *mode, int family);
xfrm_mode *xfrm_get_mode(unsigned int encap, int family);
void xfrm_put_mode(xfrm_mode *mode);
const xfrm_type *xfrm_get_type(u8 proto, unsigned short family);
// Gives back what xfrm_get_type returned, as xfrm_put_mode does for xfrm_get_mode; pair the calls
// on error paths too.
void xfrm_put_type(const xfrm_type *type);
int xfrm_init_state(xfrm_state *x);
int xfrm_state_sort(xfrm_state **dst, xfrm_state **src, int n, unsigned short family);
// End-point moves of a policy and its states, on the host namespace: 0, -EINVAL (a bad move
// list), -ENOENT (no such policy) or -ENODATA (nothing to move).
int xfrm_migrate(xfrm_selector *sel, u8 dir, u8 type, struct xfrm_migrate *m, int num_migrate,
		 xfrm_kmaddress *k);
xfrm_state *xfrm_migrate_state_find(struct xfrm_migrate *m);
xfrm_state *xfrm_state_migrate(xfrm_state *x, struct xfrm_migrate *m);
int xfrm_tmpl_sort(xfrm_tmpl **dst, xfrm_tmpl **src, int n, unsigned short family);

// The IPv4 half, registered by the IPv4 route set-up.
void xfrm4_init(int rt_max_size);
void xfrm4_policy_fini(void);
int xfrm4_rcv(sk_buff *skb);
int xfrm4_rcv_encap(sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm4_udp_encap_rcv(sock *sk, sk_buff *skb);
int xfrm4_prepare_output(xfrm_state *x, sk_buff *skb);

// The IPv6 half, registered by the IPv6 route set-up.
int xfrm6_init(void);
void xfrm6_fini(void);
int xfrm6_rcv(sk_buff *skb);
int xfrm6_rcv_spi(sk_buff *skb, int nexthdr, __be32 spi);
// Applies the state the addresses name (home address, care-of address): 1, or -1 to drop.
int xfrm6_input_addr(sk_buff *skb, xfrm_address_t *daddr, xfrm_address_t *saddr, u8 proto);
int xfrm6_prepare_output(xfrm_state *x, sk_buff *skb);
int xfrm6_find_1stfragopt(xfrm_state *x, sk_buff *skb, u8 **prevhdr);
}

// References and the small comparisons every part of the core shares.
inline void xfrm_pol_hold(xfrm_policy *policy)
{
	// Null is accepted here, so a lookup result can be passed on directly. xfrm_pol_put has no
	// such test and needs a real policy.
	if (policy)
		__atomic_add_fetch(&policy->refcnt.counter, 1, __ATOMIC_SEQ_CST);
}

inline void xfrm_pol_put(xfrm_policy *policy)
{
	// The subtraction returns the new count, so with two holders one sees 1 and the other 0, and
	// just the latter destroys the policy. Do not touch the policy after this call.
	if (__atomic_sub_fetch(&policy->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		xfrm_policy_destroy(policy);
}

// The caller must already be sure that the state is alive, through a reference or a lock: raising
// a count that has reached zero does not stop its destruction.
inline void xfrm_state_hold(xfrm_state *x) { __atomic_add_fetch(&x->refcnt.counter, 1, __ATOMIC_SEQ_CST); }

inline void xfrm_state_put(xfrm_state *x)
{
	if (__atomic_sub_fetch(&x->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0)
		__xfrm_state_destroy(x);
}

inline bool xfrm_addr_equal(const xfrm_address_t *a, const xfrm_address_t *b, unsigned short family)
{
	// Family 10 is IPv6 and compares all 16 bytes. Other values are treated as IPv4, with just the
	// first four bytes compared.
	if (family == 10)
		return __builtin_memcmp(a->bytes, b->bytes, 16) == 0;
	return a->a4 == b->a4;
}

inline bool xfrm_addr_any(const xfrm_address_t *a, unsigned short family)
{
	// The OR of the four words is zero only when each word is zero, which is the unspecified
	// address.
	if (family == 10)
		return !(a->a6[0] | a->a6[1] | a->a6[2] | a->a6[3]);
	return a->a4 == 0;
}

// A protocol that identifies its associations by SPI.
inline bool xfrm_id_proto_match(u8 proto, u8 userproto)
{
	// Protocol 0 never matches, even against itself. An exact match takes any other number, while
	// the wildcard takes ESP (50), AH (51) and IPComp (108): 41 matches 41 but not
	// IPSEC_PROTO_ANY.
	return proto && (userproto == proto ||
			 (userproto == IPSEC_PROTO_ANY && (proto == 50 || proto == 51 || proto == 108)));
}

inline bool xfrm_state_kern(const xfrm_state *x)
{
	// The answer is a snapshot: the count can change right after the load unless the caller
	// prevents it.
	return __atomic_load_n(&x->tunnel_users.counter, __ATOMIC_SEQ_CST) != 0;
}

inline net *xs_net(xfrm_state *x) { return x->xs_net; }
inline net *xp_net(xfrm_policy *xp) { return xp->xp_net; }
