// The IPv6 routing tree. Each table is a binary tree over destination prefixes: a node stands
// for a prefix length and tests the next bit; nodes that hold routes keep them sorted by metric,
// a node may carry a second tree over source prefixes, and nodes without routes borrow a
// representative from below so that lookups can read their prefix. Every change stamps a new
// serial number on the path it touched; walkers that pause in the middle of a tree are moved on
// by every change, and a timer per namespace ages routes out.
#include <quorv/addrconf.h>
#include <quorv/bug.h>
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/net_namespace.h>
#include <quorv/neighbour.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/rtnetlink.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

u32 rt_sernum;
kmem_cache *fib6_node_kmem;

// Walkers paused in a tree; insertions, deletions and repairs adjust them under the lock for
// reading, linking and unlinking takes it for writing.
fib6_walker_t fib6_walker_list = {&fib6_walker_list, &fib6_walker_list, nullptr, nullptr, nullptr, 0, 0,
				  nullptr, nullptr};
DEFINE_RWLOCK(fib6_walker_lock);

// One collection at a time over every namespace: its ageing timeout and what is left to age.
struct fib6_gc_args {
	int timeout;
	int more;
};
fib6_gc_args gc_args;
DEFINE_SPINLOCK(fib6_gc_lock);

struct fib6_cleaner_t {
	fib6_walker_t w;
	struct net *owner;
	int (*func)(rt6_info *rt, void *arg);
	void *arg;
};

template <typename F>
void for_each_walker(F f)
{
	for (fib6_walker_t *w = fib6_walker_list.next; w != &fib6_walker_list; w = w->next)
		f(w);
}

void fib6_walker_link(fib6_walker_t *w)
{
	write_lock_bh(&fib6_walker_lock);
	w->next = fib6_walker_list.next;
	w->prev = &fib6_walker_list;
	w->next->prev = w;
	fib6_walker_list.next = w;
	write_unlock_bh(&fib6_walker_lock);
}

rt6_info *rt6_next(const rt6_info *rt) { return (rt6_info *)rt->dst.next; }
void set_rt6_next(rt6_info *rt, rt6_info *next) { rt->dst.next = next ? &next->dst : nullptr; }

void rt6_ref_get(rt6_info *rt) { __atomic_add_fetch(&rt->rt6i_ref.counter, 1, __ATOMIC_SEQ_CST); }
void rt6_ref_put(rt6_info *rt) { __atomic_sub_fetch(&rt->rt6i_ref.counter, 1, __ATOMIC_SEQ_CST); }
int rt6_refs(const rt6_info *rt) { return __atomic_load_n(&rt->rt6i_ref.counter, __ATOMIC_SEQ_CST); }

// The namespace a change belongs to: the request's, else the route's device's.
net *change_net(const rt6_info *rt, const nl_info *info)
{
	if (info && info->nl_net)
		return info->nl_net;
	return rt->dst.dev ? dev_net(rt->dst.dev) : &init_net;
}

rt6_info *null_route(net *net) { return net->ipv6.ip6_null_entry; }

// The key a tree is over: the destination prefix, or in a source tree the source prefix.
const rt6key *key_of(const rt6_info *rt, bool src) { return src ? &rt->rt6i_src : &rt->rt6i_dst; }

// Bit fn_bit of the address, counting from the most significant bit of the first byte.
bool addr_bit_set(const in6_addr *addr, int fn_bit)
{
	return (addr->s6_addr[fn_bit >> 3] >> (7 - (fn_bit & 7))) & 1;
}

bool prefix_equal(const in6_addr *a, const in6_addr *b, int plen)
{
	int bytes = plen >> 3, bits = plen & 7;
	if (memcmp(a->s6_addr, b->s6_addr, (size_t)bytes))
		return false;
	if (!bits)
		return true;
	u8 mask = (u8)(0xFF << (8 - bits));
	return ((a->s6_addr[bytes] ^ b->s6_addr[bytes]) & mask) == 0;
}

// The first bit where the addresses differ; 128 when they are equal.
int addr_diff(const in6_addr *a, const in6_addr *b)
{
	for (int i = 0; i < 4; i++) {
		u32 x = ntohl(a->s6_addr32[i] ^ b->s6_addr32[i]);
		if (x)
			return i * 32 + __builtin_clz(x);
	}
	return 128;
}

u32 new_sernum(void)
{
	rt_sernum = fib6_next_sernum(rt_sernum);
	return rt_sernum;
}

fib6_node *node_alloc(void) { return (fib6_node *)kmem_cache_zalloc(fib6_node_kmem, GFP_ATOMIC); }
void node_free(fib6_node *fn) { kmem_cache_free(fib6_node_kmem, fn); }

// Finds or makes the node of the prefix (addr, plen) below root, in a destination or source tree.
fib6_node *fib6_add_1(fib6_node *root, const in6_addr *addr, int plen, bool src)
{
	fib6_node *fn = root, *pn = nullptr;
	u32 sernum = new_sernum();
	bool dir = false;

	do {
		const rt6key *key = key_of(fn->leaf, src);
		if (plen < fn->fn_bit || !prefix_equal(&key->addr, addr, fn->fn_bit))
			goto insert_above;
		if (plen == fn->fn_bit) {
			if (!(fn->fn_flags & RTN_RTINFO)) {
				rt6_ref_put(fn->leaf);
				fn->leaf = nullptr;
			}
			fn->fn_sernum = sernum;
			return fn;
		}
		fn->fn_sernum = sernum;
		dir = addr_bit_set(addr, fn->fn_bit);
		pn = fn;
		fn = dir ? fn->right : fn->left;
	} while (fn);

	// Below a node that covers the prefix, in an empty slot.
	fn = node_alloc();
	if (!fn)
		return nullptr;
	fn->fn_bit = (u16)plen;
	fn->parent = pn;
	fn->fn_sernum = sernum;
	if (dir)
		pn->right = fn;
	else
		pn->left = fn;
	return fn;

insert_above: {
	// fn does not cover the prefix: split above it.
	pn = fn->parent;
	const rt6key *key = key_of(fn->leaf, src);
	int bit = addr_diff(addr, &key->addr);
	fib6_node *in, *ln;
	if (plen > bit) {
		in = node_alloc();
		ln = node_alloc();
		if (!in || !ln) {
			if (in)
				node_free(in);
			if (ln)
				node_free(ln);
			return nullptr;
		}
		in->fn_bit = (u16)bit;
		in->parent = pn;
		in->leaf = fn->leaf;
		rt6_ref_get(in->leaf);
		in->fn_sernum = sernum;
		if (addr_bit_set(addr, bit)) {
			in->right = ln;
			in->left = fn;
		} else {
			in->left = ln;
			in->right = fn;
		}
		ln->fn_bit = (u16)plen;
		ln->parent = in;
		ln->fn_sernum = sernum;
		fn->parent = in;
		if (pn->left == fn)
			pn->left = in;
		else
			pn->right = in;
		return ln;
	}
	ln = node_alloc();
	if (!ln)
		return nullptr;
	ln->fn_bit = (u16)plen;
	ln->parent = pn;
	ln->fn_sernum = sernum;
	if (pn->left == fn)
		pn->left = ln;
	else
		pn->right = ln;
	if (addr_bit_set(&key->addr, plen))
		ln->right = fn;
	else
		ln->left = fn;
	fn->parent = ln;
	return ln;
}
}

bool same_route(const rt6_info *a, const rt6_info *b)
{
	return a->rt6i_metric == b->rt6i_metric && a->dst.dev == b->dst.dev && a->rt6i_idev == b->rt6i_idev &&
	       ipv6_addr_equal(&a->rt6i_gateway, &b->rt6i_gateway);
}

// Inserts the route into the node's list, after every route of lower or equal metric.
int fib6_add_rt2node(net *net, fib6_node *fn, rt6_info *rt, nl_info *info)
{
	rt6_info **ins = &fn->leaf;
	rt6_info *null = null_route(net);
	if (fn->fn_flags & RTN_RTINFO) {
		for (rt6_info *iter = fn->leaf; iter; iter = rt6_next(iter)) {
			// The null route ends a root's list, however large the new metric.
			if (iter == null)
				break;
			if (iter->rt6i_metric == rt->rt6i_metric && same_route(iter, rt)) {
				if (!(iter->rt6i_flags & RTF_EXPIRES))
					return -EEXIST;
				if (!(rt->rt6i_flags & RTF_EXPIRES)) {
					iter->rt6i_flags &= ~RTF_EXPIRES;
					iter->dst.expires = 0;
				} else {
					iter->dst.expires = rt->dst.expires;
				}
				return -EEXIST;
			}
			if (iter->rt6i_metric > rt->rt6i_metric)
				break;
			ins = (rt6_info **)&iter->dst.next;
		}
	}
	if (ins == &fn->leaf)
		fn->rr_ptr = nullptr;
	set_rt6_next(rt, (fn->fn_flags & RTN_RTINFO) ? *ins : nullptr);
	*ins = rt;
	rt->rt6i_node = fn;
	rt6_ref_get(rt);
	inet6_rt_notify(RTM_NEWROUTE, rt, info);
	rt6_statistics *stats = net->ipv6.rt6_stats;
	stats->fib_rt_entries++;
	if (!(fn->fn_flags & RTN_RTINFO)) {
		stats->fib_route_nodes++;
		fn->fn_flags |= RTN_RTINFO;
	}
	return 0;
}

// A node without routes keeps a representative from below so lookups can read its prefix.
rt6_info *fib6_find_prefix(net *net, fib6_node *fn)
{
	if (fn->fn_flags & RTN_ROOT)
		return null_route(net);
	while (fn) {
		if (fn->left)
			return fn->left->leaf;
		if (fn->right)
			return fn->right->leaf;
		fn = fn->subtree;
	}
	return nullptr;
}

// A walker on fn moves to where the walk goes on once fn is gone.
void move_walkers(fib6_node *fn, fib6_node *pn, fib6_node *child, int children, u8 nstate)
{
	read_lock(&fib6_walker_lock);
	for_each_walker([&](fib6_walker_t *w) {
		if (!child) {
			if (w->root == fn)
				w->root = w->node = nullptr;
			else if (w->node == fn) {
				w->node = pn;
				w->state = nstate;
			}
			return;
		}
		if (w->root == fn)
			w->root = child;
		if (w->node == fn) {
			w->node = child;
			// Only a left child: it was seen once the walk reached the right one.
			u8 seen = (children & 2) ? FWS_R : FWS_C;
			w->state = w->state >= seen ? FWS_U : FWS_INIT;
		}
	});
	read_unlock(&fib6_walker_lock);
}

// Removes empty nodes upwards from fn, which holds no routes; the first node that stays.
fib6_node *fib6_repair_tree(net *net, fib6_node *fn)
{
	for (;;) {
		if (fn->fn_flags & RTN_TL_ROOT) {
			fn->leaf = null_route(net);
			rt6_ref_get(fn->leaf);
			return nullptr;
		}
		WARN_ON(fn->fn_flags & RTN_RTINFO);
		int children = 0;
		fib6_node *child = nullptr;
		if (fn->right) {
			child = fn->right;
			children |= 1;
		}
		if (fn->left) {
			child = fn->left;
			children |= 2;
		}
		if (children == 3 || fn->subtree || ((fn->fn_flags & RTN_ROOT) && children)) {
			fn->leaf = fib6_find_prefix(net, fn);
			if (!fn->leaf) {
				WARN_ON(1);
				fn->leaf = null_route(net);
			}
			rt6_ref_get(fn->leaf);
			return fn->parent;
		}
		fib6_node *pn = fn->parent;
		u8 nstate;
		if (fn->fn_flags & RTN_ROOT) {
			// An empty source tree leaves its destination node.
			pn->subtree = nullptr;
			nstate = FWS_L;
		} else {
			if (pn->right == fn)
				pn->right = child;
			else if (pn->left == fn)
				pn->left = child;
			else
				WARN_ON(1);
			if (child)
				child->parent = pn;
			nstate = FWS_R;
		}
		move_walkers(fn, pn, child, children, nstate);
		if (fn->leaf)
			rt6_ref_put(fn->leaf);
		node_free(fn);
		if ((pn->fn_flags & RTN_RTINFO) || pn->subtree)
			return pn;
		rt6_ref_put(pn->leaf);
		pn->leaf = nullptr;
		fn = pn;
	}
}

int fib6_clean_node(fib6_walker_t *w)
{
	auto *c = container_of(w, fib6_cleaner_t, w);
	nl_info info = {nullptr, c->owner, 0};
	rt6_info *rt;
	for (rt = w->leaf; rt; rt = rt6_next(rt)) {
		int res = c->func(rt, c->arg);
		if (res < 0) {
			// The deletion moves this walker on to the next route.
			w->leaf = rt;
			res = fib6_del(rt, &info);
			if (res) {
				printk(KERN_DEBUG "fib6_clean_node: del failed: rt=%p@%p err=%d\n", (void *)rt,
				       (void *)rt->rt6i_node, res);
				continue;
			}
			dst_free(&rt->dst);
			return 0;
		}
		WARN_ON(res != 0);
	}
	w->leaf = rt;
	return 0;
}

void fib6_clean_tree(net *net, fib6_node *root, int (*func)(rt6_info *, void *), int prune, void *arg)
{
	fib6_cleaner_t c = {};
	c.w.root = root;
	c.w.func = fib6_clean_node;
	c.w.prune = (u8)prune;
	c.owner = net;
	c.func = func;
	c.arg = arg;
	fib6_walk(&c.w);
}

int fib6_prune_clone(rt6_info *rt, void *) { return (rt->rt6i_flags & RTF_CACHE) ? -1 : 0; }

// A new or departing route makes the host clones below its node stale.
void fib6_prune_clones(net *net, fib6_node *fn) { fib6_clean_tree(net, fn, fib6_prune_clone, 1, nullptr); }

void fib6_start_gc(net *net, const rt6_info *rt)
{
	timer_list *timer = net->ipv6.ip6_fib_timer;
	if (timer && !timer_pending(timer) && (rt->rt6i_flags & (RTF_EXPIRES | RTF_CACHE)))
		mod_timer(timer, jiffies + (unsigned long)net->ipv6.route_sysctl.ip6_rt_gc_interval);
}

// Unlinks the route at *rtp from fn and lets go of it.
void fib6_del_route(net *net, fib6_node *fn, rt6_info **rtp, nl_info *info)
{
	rt6_info *rt = *rtp;
	rt6_statistics *stats = net->ipv6.rt6_stats;

	*rtp = rt6_next(rt);
	rt->rt6i_node = nullptr;
	stats->fib_rt_entries--;
	stats->fib_discarded_routes++;
	if (fn->rr_ptr == rt)
		fn->rr_ptr = nullptr;
	read_lock(&fib6_walker_lock);
	for_each_walker([rt](fib6_walker_t *w) {
		if (w->state == FWS_C && w->leaf == rt) {
			w->leaf = rt6_next(rt);
			if (!w->leaf)
				w->state = FWS_U;
		}
	});
	read_unlock(&fib6_walker_lock);
	set_rt6_next(rt, nullptr);

	if (!fn->leaf) {
		fn->fn_flags &= ~RTN_RTINFO;
		stats->fib_route_nodes--;
		fn = fib6_repair_tree(net, fn);
	}
	// Nodes above that borrowed this route take another representative.
	if (rt6_refs(rt) != 1) {
		for (; fn; fn = fn->parent) {
			if (!(fn->fn_flags & RTN_RTINFO) && fn->leaf == rt) {
				fn->leaf = fib6_find_prefix(net, fn);
				rt6_ref_get(fn->leaf);
				rt6_ref_put(rt);
			}
		}
		BUG_ON(rt6_refs(rt) != 1);
	}
	inet6_rt_notify(RTM_DELROUTE, rt, info);
	rt6_ref_put(rt);
	dst_release(&rt->dst);
}

int fib6_age(rt6_info *rt, void *)
{
	unsigned long now = jiffies;
	if ((rt->rt6i_flags & RTF_EXPIRES) && rt->dst.expires) {
		if (time_after(now, rt->dst.expires))
			return -1;
		gc_args.more++;
	} else if (rt->rt6i_flags & RTF_CACHE) {
		// The tree's own reference is the only one of a clone nobody uses.
		bool unused = __atomic_load_n(&rt->dst.__refcnt.counter, __ATOMIC_SEQ_CST) <= 1;
		if (unused && time_after_eq(now, rt->dst.lastuse + (unsigned long)gc_args.timeout))
			return -1;
		if ((rt->rt6i_flags & RTF_GATEWAY) && (!rt->dst.neighbour || !(rt->dst.neighbour->flags & NTF_ROUTER)))
			return -1;
		gc_args.more++;
	}
	return 0;
}

void fib6_gc_timer_cb(unsigned long arg) { fib6_run_gc(0, (net *)arg); }

hlist_head *table_chain(net *net, u32 id) { return &net->ipv6.fib_table_hash[id & (FIB6_TABLE_HASHSZ - 1)]; }

fib6_table *fib6_alloc_table(net *net, u32 id)
{
	auto *table = (fib6_table *)kzalloc(sizeof(fib6_table), GFP_ATOMIC);
	if (!table)
		return nullptr;
	table->tb6_id = id;
	rwlock_init(&table->tb6_lock);
	table->tb6_root.leaf = null_route(net);
	rt6_ref_get(table->tb6_root.leaf);
	table->tb6_root.fn_flags = RTN_ROOT | RTN_TL_ROOT | RTN_RTINFO;
	return table;
}

struct for_each_args {
	void (*fn)(rt6_info *, void *);
	void *arg;
};

// The null route that ends a root's list is in no node: it is no route of the table.
int for_each_node(fib6_walker_t *w)
{
	auto *a = (for_each_args *)w->args;
	for (rt6_info *rt = w->leaf; rt; rt = rt6_next(rt))
		if (rt->rt6i_node)
			a->fn(rt, a->arg);
	w->leaf = nullptr;
	return 0;
}

// What is left of a tree once its routes are gone: nodes that no route left behind.
void free_node_tree(fib6_node *fn)
{
	if (fn->left)
		free_node_tree(fn->left);
	if (fn->right)
		free_node_tree(fn->right);
	if (fn->subtree)
		free_node_tree(fn->subtree);
	if (!(fn->fn_flags & RTN_TL_ROOT))
		node_free(fn);
}

void fib6_free_table(fib6_table *tb)
{
	free_node_tree(&tb->tb6_root);
	kfree(tb);
}

struct lookup_args {
	bool src;
	const in6_addr *addr;
};

fib6_node *fib6_lookup_1(fib6_node *root, const lookup_args *args)
{
	fib6_node *fn = root;
	while (fn->fn_bit < 128) {
		fib6_node *next = addr_bit_set(args->addr, fn->fn_bit) ? fn->right : fn->left;
		if (!next)
			break;
		fn = next;
	}
	while (fn) {
		if (fn->subtree || (fn->fn_flags & RTN_RTINFO)) {
			const rt6key *key = key_of(fn->leaf, args->src);
			if (prefix_equal(&key->addr, args->addr, key->plen)) {
				if (fn->subtree)  // only destination nodes have one
					fn = fib6_lookup_1(fn->subtree, args + 1);
				if (!fn || (fn->fn_flags & RTN_RTINFO))
					return fn;
			}
		}
		if (fn->fn_flags & RTN_ROOT)
			break;
		fn = fn->parent;
	}
	return nullptr;
}

fib6_node *fib6_locate_1(fib6_node *root, const in6_addr *addr, int plen, bool src)
{
	for (fib6_node *fn = root; fn;) {
		if (!fn->leaf)
			return nullptr;
		const rt6key *key = key_of(fn->leaf, src);
		if (plen < fn->fn_bit || !prefix_equal(&key->addr, addr, fn->fn_bit))
			return nullptr;
		if (plen == fn->fn_bit)
			return fn;
		fn = addr_bit_set(addr, fn->fn_bit) ? fn->right : fn->left;
	}
	return nullptr;
}

}  // namespace

extern "C" {

u32 fib6_next_sernum(u32 sernum) { return sernum >= 0x7fffffff ? 1 : sernum + 1; }

fib6_table *fib6_get_table(net *net, u32 id)
{
	if (id == 0)
		id = RT6_TABLE_MAIN;
	for (hlist_node *node = table_chain(net, id)->first; node; node = node->next) {
		fib6_table *tb = container_of(node, fib6_table, tb6_hlist);
		if (tb->tb6_id == id)
			return tb;
	}
	return nullptr;
}

fib6_table *fib6_new_table(net *net, u32 id)
{
	if (id == 0)
		id = RT6_TABLE_MAIN;
	if (fib6_table *tb = fib6_get_table(net, id))
		return tb;
	fib6_table *tb = fib6_alloc_table(net, id);
	if (tb)
		hlist_add_head(&tb->tb6_hlist, table_chain(net, id));
	return tb;
}

int fib6_add(fib6_node *root, rt6_info *rt, nl_info *info)
{
	net *net = change_net(rt, info);
	int err = -ENOMEM;
	fib6_node *fn = fib6_add_1(root, &rt->rt6i_dst.addr, rt->rt6i_dst.plen, false);
	if (!fn)
		return err;
	fib6_node *pn = fn;

	if (rt->rt6i_src.plen) {
		fib6_node *sn;
		if (!fn->subtree) {
			// The destination's first source-specific route starts its source tree.
			fib6_node *sfn = node_alloc();
			if (!sfn)
				goto st_failure;
			sfn->leaf = null_route(net);
			rt6_ref_get(sfn->leaf);
			sfn->fn_flags = RTN_ROOT;
			sfn->fn_sernum = new_sernum();
			sn = fib6_add_1(sfn, &rt->rt6i_src.addr, rt->rt6i_src.plen, true);
			if (!sn) {
				rt6_ref_put(sfn->leaf);
				node_free(sfn);
				goto st_failure;
			}
			sfn->parent = fn;
			fn->subtree = sfn;
		} else {
			sn = fib6_add_1(fn->subtree, &rt->rt6i_src.addr, rt->rt6i_src.plen, true);
			if (!sn)
				goto st_failure;
		}
		if (!fn->leaf) {
			fn->leaf = rt;
			rt6_ref_get(rt);
		}
		fn = sn;
	}

	err = fib6_add_rt2node(net, fn, rt, info);
	if (!err) {
		dst_hold(&rt->dst);
		fib6_start_gc(net, rt);
		if (!(rt->rt6i_flags & RTF_CACHE))
			fib6_prune_clones(net, pn);
		return 0;
	}
	// A duplicate: the destination node lent to a source route gets a representative again.
	if (pn != fn && !(pn->fn_flags & RTN_RTINFO) && pn->leaf == rt) {
		rt6_ref_put(rt);
		pn->leaf = fib6_find_prefix(net, pn);
		rt6_ref_get(pn->leaf);
	}
	return err;

st_failure:
	// The destination node goes again unless it holds routes or keeps a source tree.
	if (!(fn->fn_flags & RTN_RTINFO) && !fn->leaf)
		fib6_repair_tree(net, fn);
	return err;
}

int fib6_del(rt6_info *rt, nl_info *info)
{
	net *net = change_net(rt, info);
	fib6_node *fn = rt->rt6i_node;
	if (rt->dst.obsolete > 0) {
		WARN_ON(fn != nullptr);
		return -ENOENT;
	}
	if (!fn || rt == null_route(net))
		return -ENOENT;
	WARN_ON(!(fn->fn_flags & RTN_RTINFO));

	if (!(rt->rt6i_flags & RTF_CACHE)) {
		fib6_node *pn = fn;
		// A source-specific route's clones hang below its destination node.
		if (rt->rt6i_src.plen) {
			while (!(pn->fn_flags & RTN_ROOT))
				pn = pn->parent;
			pn = pn->parent;
		}
		fib6_prune_clones(net, pn);
	}
	for (rt6_info **rtp = &fn->leaf; *rtp; rtp = (rt6_info **)&(*rtp)->dst.next) {
		if (*rtp == rt) {
			fib6_del_route(net, fn, rtp, info);
			return 0;
		}
	}
	return -ENOENT;
}

fib6_node *fib6_lookup(fib6_node *root, const in6_addr *daddr, const in6_addr *saddr)
{
	const lookup_args args[] = {
		{false, daddr},
		{true, saddr ? saddr : &in6addr_any},
	};
	fib6_node *fn = fib6_lookup_1(root, daddr ? args : args + 1);
	if (!fn || (fn->fn_flags & RTN_TL_ROOT))
		fn = root;
	return fn;
}

fib6_node *fib6_locate(fib6_node *root, const in6_addr *daddr, int dst_len, const in6_addr *saddr, int src_len)
{
	fib6_node *fn = fib6_locate_1(root, daddr, dst_len, false);
	if (fn && src_len && fn->subtree)
		fn = fib6_locate_1(fn->subtree, saddr ? saddr : &in6addr_any, src_len, true);
	if (fn && (fn->fn_flags & RTN_RTINFO))
		return fn;
	return nullptr;
}

int fib6_walk_continue(fib6_walker_t *w)
{
	for (;;) {
		fib6_node *fn = w->node;
		if (!fn)
			return 0;
		if (w->prune && fn != w->root && (fn->fn_flags & RTN_RTINFO) && w->state < FWS_C) {
			w->state = FWS_C;
			w->leaf = fn->leaf;
		}
		switch (w->state) {
		case FWS_S:
			if (fn->subtree) {
				w->node = fn->subtree;
				continue;
			}
			w->state = FWS_L;
			[[fallthrough]];
		case FWS_L:
			if (fn->left) {
				w->node = fn->left;
				w->state = FWS_INIT;
				continue;
			}
			w->state = FWS_R;
			[[fallthrough]];
		case FWS_R:
			if (fn->right) {
				w->node = fn->right;
				w->state = FWS_INIT;
				continue;
			}
			w->state = FWS_C;
			w->leaf = fn->leaf;
			[[fallthrough]];
		case FWS_C:
			if (w->leaf && (fn->fn_flags & RTN_RTINFO)) {
				int err = w->func(w);
				if (err)
					return err;
				continue;
			}
			w->state = FWS_U;
			[[fallthrough]];
		case FWS_U: {
			if (fn == w->root)
				return 0;
			fib6_node *pn = fn->parent;
			w->node = pn;
			if (pn->subtree == fn) {
				WARN_ON(!(fn->fn_flags & RTN_ROOT));
				w->state = FWS_L;
				continue;
			}
			if (pn->left == fn) {
				w->state = FWS_R;
				continue;
			}
			if (pn->right == fn) {
				w->state = FWS_C;
				w->leaf = pn->leaf;
				continue;
			}
			WARN_ON(1);
			return 0;
		}
		default:
			WARN_ON(1);
			return 0;
		}
	}
}

int fib6_walk(fib6_walker_t *w)
{
	w->state = FWS_INIT;
	w->node = w->root;
	fib6_walker_link(w);
	int res = fib6_walk_continue(w);
	if (res <= 0)
		fib6_walker_unlink(w);
	return res;
}

void fib6_walker_unlink(fib6_walker_t *w)
{
	write_lock_bh(&fib6_walker_lock);
	w->next->prev = w->prev;
	w->prev->next = w->next;
	w->prev = w->next = w;
	write_unlock_bh(&fib6_walker_lock);
}

void fib6_clean_all(net *net, int (*func)(rt6_info *rt, void *arg), int prune, void *arg)
{
	for (int h = 0; h < FIB6_TABLE_HASHSZ; h++) {
		for (hlist_node *node = net->ipv6.fib_table_hash[h].first; node; node = node->next) {
			fib6_table *tb = container_of(node, fib6_table, tb6_hlist);
			exec_env_guard env(tb->owner_env, "fib6_clean_all", "table->owner_env", "old_env");
			write_lock_bh(&tb->tb6_lock);
			fib6_clean_tree(net, &tb->tb6_root, func, prune, arg);
			write_unlock_bh(&tb->tb6_lock);
		}
	}
}

void fib6_table_for_each(fib6_table *tb, void (*fn)(rt6_info *rt, void *arg), void *arg)
{
	for_each_args a = {fn, arg};
	fib6_walker_t w = {};
	w.root = &tb->tb6_root;
	w.func = for_each_node;
	w.args = &a;
	read_lock_bh(&tb->tb6_lock);
	fib6_walk(&w);
	read_unlock_bh(&tb->tb6_lock);
}

void fib6_run_gc(unsigned long expires, net *net)
{
	int interval = net->ipv6.route_sysctl.ip6_rt_gc_interval;
	if (expires != ~0UL) {
		spin_lock_bh(&fib6_gc_lock);
		gc_args.timeout = expires ? (int)expires : interval;
	} else {
		if (!spin_trylock_bh(&fib6_gc_lock)) {
			mod_timer(net->ipv6.ip6_fib_timer, jiffies + HZ);
			return;
		}
		gc_args.timeout = interval;
	}
	gc_args.more = icmp6_dst_gc();
	fib6_clean_all(net, fib6_age, 0, nullptr);
	if (gc_args.more)
		mod_timer(net->ipv6.ip6_fib_timer, round_jiffies(jiffies + (unsigned long)interval));
	else
		del_timer(net->ipv6.ip6_fib_timer);
	spin_unlock_bh(&fib6_gc_lock);
}

void fib6_force_start_gc(net *net)
{
	timer_list *timer = net->ipv6.ip6_fib_timer;
	if (timer && !timer_pending(timer))
		mod_timer(timer, jiffies + (unsigned long)net->ipv6.route_sysctl.ip6_rt_gc_interval);
}

int rt6_route_line(const rt6_info *rt, char *buf, int size)
{
	char hex[3 * 32 + 2 * 4 + 1];  // three addresses and two lengths
	char *p = hex;
	auto put_addr = [&p](const in6_addr *a) {
		for (int i = 0; i < 16; i++)
			p += sprintf(p, "%02x", a->s6_addr[i]);
	};
	put_addr(&rt->rt6i_dst.addr);
	p += sprintf(p, " %02x ", rt->rt6i_dst.plen);
	put_addr(&rt->rt6i_src.addr);
	p += sprintf(p, " %02x ", rt->rt6i_src.plen);
	if (rt->dst.neighbour)
		put_addr((const in6_addr *)rt->dst.neighbour->primary_key);
	else
		p += sprintf(p, "00000000000000000000000000000000");
	return snprintf(buf, (size_t)size, "%s %08x %08x %08x %08x %8s\n", hex, rt->rt6i_metric,
			__atomic_load_n(&rt->dst.__refcnt.counter, __ATOMIC_RELAXED), rt->dst.__use, rt->rt6i_flags,
			rt->dst.dev ? rt->dst.dev->name : "");
}

int fib6_net_init(net *net)
{
	auto *timer = (timer_list *)kzalloc(sizeof(timer_list), GFP_KERNEL);
	if (!timer)
		return -ENOMEM;
	setup_timer(timer, fib6_gc_timer_cb, (unsigned long)net);
	net->ipv6.ip6_fib_timer = timer;
	net->ipv6.rt6_stats = (rt6_statistics *)kzalloc(sizeof(rt6_statistics), GFP_KERNEL);
	net->ipv6.fib_table_hash = (hlist_head *)kzalloc(sizeof(hlist_head) * FIB6_TABLE_HASHSZ, GFP_KERNEL);
	net->ipv6.fib6_main_tbl = fib6_alloc_table(net, RT6_TABLE_MAIN);
	net->ipv6.fib6_local_tbl = fib6_alloc_table(net, RT6_TABLE_LOCAL);
	if (!net->ipv6.rt6_stats || !net->ipv6.fib_table_hash || !net->ipv6.fib6_main_tbl ||
	    !net->ipv6.fib6_local_tbl) {
		fib6_net_exit(net);
		return -ENOMEM;
	}
	// Only the main and local tables belong to the namespace's container.
	net->ipv6.fib6_main_tbl->owner_env = net->owner_ve;
	net->ipv6.fib6_local_tbl->owner_env = net->owner_ve;
	hlist_add_head(&net->ipv6.fib6_main_tbl->tb6_hlist, table_chain(net, RT6_TABLE_MAIN));
	hlist_add_head(&net->ipv6.fib6_local_tbl->tb6_hlist, table_chain(net, RT6_TABLE_LOCAL));
	return 0;
}

void fib6_net_exit(net *net)
{
	if (net->ipv6.fib_table_hash && net->ipv6.rt6_stats && net->ipv6.fib6_main_tbl && net->ipv6.fib6_local_tbl)
		rt6_ifdown(net, nullptr);
	if (net->ipv6.ip6_fib_timer) {
		del_timer_sync(net->ipv6.ip6_fib_timer);
		kfree(net->ipv6.ip6_fib_timer);
		net->ipv6.ip6_fib_timer = nullptr;
	}
	if (net->ipv6.fib_table_hash) {
		for (int h = 0; h < FIB6_TABLE_HASHSZ; h++) {
			hlist_node *node = net->ipv6.fib_table_hash[h].first;
			while (node) {
				hlist_node *next = node->next;
				fib6_table *tb = container_of(node, fib6_table, tb6_hlist);
				if (tb != net->ipv6.fib6_main_tbl && tb != net->ipv6.fib6_local_tbl)
					fib6_free_table(tb);
				node = next;
			}
		}
	}
	fib6_table *own[] = {net->ipv6.fib6_main_tbl, net->ipv6.fib6_local_tbl};
	for (fib6_table *tb : own)
		if (tb)
			fib6_free_table(tb);
	kfree(net->ipv6.fib_table_hash);
	kfree(net->ipv6.rt6_stats);
	net->ipv6.fib_table_hash = nullptr;
	net->ipv6.rt6_stats = nullptr;
	net->ipv6.fib6_main_tbl = net->ipv6.fib6_local_tbl = nullptr;
}

int fib6_init(void)
{
	fib6_node_kmem =
		kmem_cache_create("fib6_nodes", sizeof(fib6_node), 0, SLAB_HWCACHE_ALIGN | SLAB_UBC, nullptr);
	return fib6_node_kmem ? 0 : -ENOMEM;
}

void fib6_gc_cleanup(void)
{
	kmem_cache_destroy(fib6_node_kmem);
	fib6_node_kmem = nullptr;
}

}  // extern "C"
