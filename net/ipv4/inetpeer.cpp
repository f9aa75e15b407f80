// The peer store: one system-wide AVL tree of inet_peer entries keyed by IPv4 address, under a
// reader-writer lock; unreferenced entries wait on an age-ordered list, from which a periodic
// collector (and any creation over the threshold) removes the oldest.
#include <quorv/bug.h>
#include <quorv/inetpeer.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/random.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>

inet_peer peer_fake_node = {
	.avl_left = &peer_fake_node,
	.avl_right = &peer_fake_node,
	.v4daddr = 0,
	.avl_height = 0,
	.ip_id_count = 0,
	.unused = {},
	.dtime = 0,
	.refcnt = {},
	.rid = {},
	.tcp_ts = 0,
	.tcp_ts_stamp = 0,
};
inet_peer *peer_root = &peer_fake_node;
int peer_total;
DEFINE_SPINLOCK(inet_peer_idlock);

int inet_peer_threshold = 65536 + 128;  // about 4 MB of entries
int inet_peer_minttl = 120 * HZ;
int inet_peer_maxttl = 10 * 60 * HZ;
int inet_peer_gc_mintime = 10 * HZ;
int inet_peer_gc_maxtime = 120 * HZ;

namespace {

#define peer_avl_empty (&peer_fake_node)
constexpr int PEER_MAXDEPTH = 40;  // enough for 2^27 entries in a balanced tree

kmem_cache *peer_cachep;
DEFINE_RWLOCK(peer_pool_lock);
LIST_HEAD(unused_peers);
DEFINE_SPINLOCK(inet_peer_unused_lock);
timer_list peer_periodic_timer;

int refcount(const inet_peer *p) { return __atomic_load_n(&p->refcnt.counter, __ATOMIC_SEQ_CST); }
void ref_get(inet_peer *p) { __atomic_add_fetch(&p->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
u16 height(const inet_peer *p) { return p->avl_height; }

// The entry of daddr or the sentinel; stack gets the child pointers walked, the root's first.
inet_peer *lookup(__be32 daddr, inet_peer **stack[PEER_MAXDEPTH], int *depth)
{
	inet_peer **v = &peer_root;
	int n = 0;
	stack[n++] = v;
	for (inet_peer *u = peer_root; u != peer_avl_empty; u = *v) {
		if (daddr == u->v4daddr) {
			*depth = n;
			return u;
		}
		v = (u32)daddr < (u32)u->v4daddr ? &u->avl_left : &u->avl_right;
		BUG_ON(n >= PEER_MAXDEPTH);
		stack[n++] = v;
	}
	*depth = n;
	return peer_avl_empty;
}

// The entry without recording a path, for readers.
inet_peer *lookup_ro(__be32 daddr)
{
	inet_peer *u = peer_root;
	while (u != peer_avl_empty && u->v4daddr != daddr)
		u = (u32)daddr < (u32)u->v4daddr ? u->avl_left : u->avl_right;
	return u;
}

void set_height(inet_peer *p)
{
	u16 lh = height(p->avl_left), rh = height(p->avl_right);
	p->avl_height = (u16)((lh > rh ? lh : rh) + 1);
}

// Rotates the subtree at *nodep whose left side is two higher than its right.
void rotate_right(inet_peer **nodep)
{
	inet_peer *node = *nodep, *l = node->avl_left;
	if (height(l->avl_left) >= height(l->avl_right)) {
		node->avl_left = l->avl_right;
		set_height(node);
		l->avl_right = node;
		set_height(l);
		*nodep = l;
	} else {
		inet_peer *lr = l->avl_right;
		node->avl_left = lr->avl_right;
		set_height(node);
		l->avl_right = lr->avl_left;
		set_height(l);
		lr->avl_left = l;
		lr->avl_right = node;
		set_height(lr);
		*nodep = lr;
	}
}

void rotate_left(inet_peer **nodep)
{
	inet_peer *node = *nodep, *r = node->avl_right;
	if (height(r->avl_right) >= height(r->avl_left)) {
		node->avl_right = r->avl_left;
		set_height(node);
		r->avl_left = node;
		set_height(r);
		*nodep = r;
	} else {
		inet_peer *rl = r->avl_left;
		node->avl_right = rl->avl_left;
		set_height(node);
		r->avl_left = rl->avl_right;
		set_height(r);
		rl->avl_right = r;
		rl->avl_left = node;
		set_height(rl);
		*nodep = rl;
	}
}

// Restores balance along the path, from its deepest node up.
void peer_avl_rebalance(inet_peer **stack[], int depth)
{
	while (depth > 0) {
		inet_peer **nodep = stack[--depth];
		inet_peer *node = *nodep;
		if (node == peer_avl_empty)
			continue;
		int lh = height(node->avl_left), rh = height(node->avl_right);
		if (lh > rh + 1)
			rotate_right(nodep);
		else if (rh > lh + 1)
			rotate_left(nodep);
		else
			set_height(node);
	}
}

void unlink_from_unused(inet_peer *p)
{
	spin_lock_bh(&inet_peer_unused_lock);
	list_del_init(&p->unused);
	spin_unlock_bh(&inet_peer_unused_lock);
}

// Takes p out of the tree when the caller holds its only reference; else gives it back.
void unlink_from_pool(inet_peer *p)
{
	bool do_free = false;
	write_lock_bh(&peer_pool_lock);
	if (refcount(p) == 1) {
		inet_peer **stack[PEER_MAXDEPTH];
		int depth;
		if (lookup(p->v4daddr, stack, &depth) != p)
			BUG();
		int del = depth - 1;  // stack[del] points at p
		if (p->avl_left == peer_avl_empty) {
			*stack[del] = p->avl_right;
			depth--;
		} else {
			// The largest entry of the left subtree takes p's place.
			stack[depth++] = &p->avl_left;
			inet_peer *t = p->avl_left;
			while (t->avl_right != peer_avl_empty) {
				BUG_ON(depth >= PEER_MAXDEPTH);
				stack[depth++] = &t->avl_right;
				t = t->avl_right;
			}
			*stack[--depth] = t->avl_left;
			*stack[del] = t;
			t->avl_left = p->avl_left;
			t->avl_right = p->avl_right;
			t->avl_height = p->avl_height;
			stack[del + 1] = &t->avl_left;  // was &p->avl_left
		}
		peer_avl_rebalance(stack, depth);
		peer_total--;
		do_free = true;
	}
	write_unlock_bh(&peer_pool_lock);
	if (do_free)
		kmem_cache_free(peer_cachep, p);
	else
		inet_putpeer(p);  // someone took it again meanwhile: back on the list with a new time
}

// Removes the oldest unused entry if it has been unused for ttl jiffies: 0, else -1.
int cleanup_once(unsigned long ttl)
{
	inet_peer *p = nullptr;
	spin_lock_bh(&inet_peer_unused_lock);
	if (!list_empty(&unused_peers)) {
		p = list_first_entry(&unused_peers, inet_peer, unused);
		if (jiffies - p->dtime < ttl) {
			spin_unlock_bh(&inet_peer_unused_lock);
			return -1;
		}
		list_del_init(&p->unused);
		ref_get(p);
	}
	spin_unlock_bh(&inet_peer_unused_lock);
	if (!p)
		return -1;
	unlink_from_pool(p);
	return 0;
}

// A span between lo and hi shrinking with the store's fill.
int scaled(int hi, int lo)
{
	return hi - (hi - lo) / HZ * peer_total / inet_peer_threshold * HZ;
}

void peer_check_expire(unsigned long)
{
	unsigned long now = jiffies;
	int ttl = peer_total >= inet_peer_threshold ? inet_peer_minttl
						      : scaled(inet_peer_maxttl, inet_peer_minttl);
	while (!cleanup_once((unsigned long)ttl)) {
		if (jiffies != now)
			break;
	}
	peer_periodic_timer.expires = jiffies + (peer_total >= inet_peer_threshold
							 ? inet_peer_gc_mintime
							 : scaled(inet_peer_gc_maxtime, inet_peer_gc_mintime));
	add_timer(&peer_periodic_timer);
}

}  // namespace

void inet_initpeers(void)
{
	// Small machines keep fewer entries.
	if (totalram_pages <= 2048)
		inet_peer_threshold >>= 4;
	else if (totalram_pages <= 4096)
		inet_peer_threshold >>= 2;
	else if (totalram_pages <= 8192)
		inet_peer_threshold >>= 1;
	peer_cachep = kmem_cache_create("inet_peer_cache", sizeof(inet_peer), 0,
					SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	setup_timer(&peer_periodic_timer, peer_check_expire, 0);
	peer_periodic_timer.expires =
		jiffies + inet_peer_gc_maxtime + random32() % (unsigned)inet_peer_gc_maxtime;
	add_timer(&peer_periodic_timer);
}

inet_peer *inet_getpeer(__be32 daddr, int create)
{
	read_lock_bh(&peer_pool_lock);
	inet_peer *p = lookup_ro(daddr);
	if (p != peer_avl_empty)
		ref_get(p);
	read_unlock_bh(&peer_pool_lock);
	if (p != peer_avl_empty) {
		unlink_from_unused(p);
		return p;
	}
	if (!create)
		return nullptr;

	inet_peer *n = (inet_peer *)kmem_cache_alloc(peer_cachep, GFP_ATOMIC);
	if (!n)
		return nullptr;
	n->refcnt.counter = 1;
	n->v4daddr = daddr;
	n->rid.counter = 0;
	n->ip_id_count = (u16)secure_ip_id(daddr);
	n->tcp_ts_stamp = 0;
	n->tcp_ts = 0;
	n->dtime = 0;

	inet_peer **stack[PEER_MAXDEPTH];
	int depth;
	write_lock_bh(&peer_pool_lock);
	p = lookup(daddr, stack, &depth);
	if (p != peer_avl_empty) {
		// Another CPU made it meanwhile.
		ref_get(p);
		write_unlock_bh(&peer_pool_lock);
		unlink_from_unused(p);
		kmem_cache_free(peer_cachep, n);
		return p;
	}
	n->avl_left = n->avl_right = peer_avl_empty;
	n->avl_height = 1;
	*stack[depth - 1] = n;
	peer_avl_rebalance(stack, depth);
	INIT_LIST_HEAD(&n->unused);
	peer_total++;
	write_unlock_bh(&peer_pool_lock);

	if (peer_total >= inet_peer_threshold)
		cleanup_once(0);  // make room at once
	return n;
}

void inet_putpeer(inet_peer *p)
{
	spin_lock_bh(&inet_peer_unused_lock);
	if (__atomic_sub_fetch(&p->refcnt.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		list_add_tail(&p->unused, &unused_peers);
		p->dtime = (u32)jiffies;
	}
	spin_unlock_bh(&inet_peer_unused_lock);
}
