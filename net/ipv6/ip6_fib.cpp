// The IPv6 routing tree. Each table is a binary tree over destination prefixes: a node stands
// for a prefix length and tests the next bit; nodes that hold routes keep them sorted by metric,
// and nodes without routes borrow a representative from below so that lookups can read their
// prefix. Every change stamps a new serial number on the path it touched.
#include <quorv/byteorder.h>
#include <quorv/dst.h>
#include <quorv/errno.h>
#include <quorv/ip6_fib.h>
#include <quorv/ip6_route.h>
#include <quorv/ipv6.h>
#include <quorv/list.h>
#include <quorv/net_namespace.h>
#include <quorv/neighbour.h>
#include <quorv/netdevice.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/ve.h>

namespace {

u32 rt_sernum;

rt6_info *rt6_next(const rt6_info *rt) { return (rt6_info *)rt->dst.next; }
void set_rt6_next(rt6_info *rt, rt6_info *next) { rt->dst.next = next ? &next->dst : nullptr; }

void rt6_ref_get(rt6_info *rt) { __atomic_add_fetch(&rt->rt6i_ref.counter, 1, __ATOMIC_SEQ_CST); }
void rt6_ref_put(rt6_info *rt) { __atomic_sub_fetch(&rt->rt6i_ref.counter, 1, __ATOMIC_SEQ_CST); }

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

int new_sernum(void)
{
	rt_sernum = fib6_next_sernum(rt_sernum);
	return (int)rt_sernum;
}

fib6_node *node_alloc(void) { return (fib6_node *)kzalloc(sizeof(fib6_node), GFP_ATOMIC); }

// Finds or makes the node of the prefix (addr, plen) below root.
fib6_node *fib6_add_1(fib6_node *root, const in6_addr *addr, int plen)
{
	fib6_node *fn = root, *pn = nullptr;
	u32 sernum = (u32)new_sernum();
	bool dir = false;

	do {
		const rt6key *key = &fn->leaf->rt6i_dst;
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
	const rt6key *key = &fn->leaf->rt6i_dst;
	int bit = addr_diff(addr, &key->addr);
	fib6_node *in, *ln;
	if (plen > bit) {
		in = node_alloc();
		ln = node_alloc();
		if (!in || !ln) {
			kfree(in);
			kfree(ln);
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
int fib6_add_rt2node(fib6_node *fn, rt6_info *rt, rt6_statistics *stats)
{
	rt6_info **ins = &fn->leaf;
	if (fn->fn_flags & RTN_RTINFO) {
		for (rt6_info *iter = fn->leaf; iter; iter = rt6_next(iter)) {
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
	if (stats)
		stats->fib_rt_entries++;
	if (!(fn->fn_flags & RTN_RTINFO)) {
		if (stats)
			stats->fib_route_nodes++;
		fn->fn_flags |= RTN_RTINFO;
	}
	return 0;
}

// A node without routes keeps a representative from below so lookups can read its prefix.
rt6_info *fib6_find_prefix(fib6_node *fn)
{
	if (fn->fn_flags & RTN_ROOT)
		return &ip6_null_entry;
	while (fn) {
		if (fn->left)
			return fn->left->leaf;
		if (fn->right)
			return fn->right->leaf;
		fn = fn->subtree;
	}
	return nullptr;
}

// Removes empty nodes upwards from fn; the first node that stays.
fib6_node *fib6_repair_tree(fib6_node *fn)
{
	for (;;) {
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
			fn->leaf = fib6_find_prefix(fn);
			if (!fn->leaf) {
				WARN_ON(1);
				fn->leaf = &ip6_null_entry;
			}
			rt6_ref_get(fn->leaf);
			return fn->parent;
		}
		if (fn->fn_flags & RTN_ROOT) {
			// An empty table root stays with the null route.
			fn->leaf = &ip6_null_entry;
			rt6_ref_get(fn->leaf);
			return nullptr;
		}
		fib6_node *pn = fn->parent;
		if (pn->right == fn)
			pn->right = child;
		else if (pn->left == fn)
			pn->left = child;
		if (child)
			child->parent = pn;
		kfree(fn);
		if ((pn->fn_flags & RTN_RTINFO) || pn->subtree)
			return pn;
		rt6_ref_put(pn->leaf);
		pn->leaf = nullptr;
		fn = pn;
	}
}

hlist_head *table_chain(net *net, u32 id) { return &net->ipv6.fib_table_hash[id & (FIB6_TABLE_HASHSZ - 1)]; }

fib6_table *fib6_alloc_table(net *net, u32 id)
{
	auto *table = (fib6_table *)kzalloc(sizeof(fib6_table), GFP_ATOMIC);
	if (!table)
		return nullptr;
	table->tb6_id = id;
	rwlock_init(&table->tb6_lock);
	table->tb6_root.leaf = &ip6_null_entry;
	rt6_ref_get(&ip6_null_entry);
	table->tb6_root.fn_flags = RTN_ROOT | RTN_TL_ROOT | RTN_RTINFO;
	return table;
}

void walk_node(fib6_node *fn, void (*fn_cb)(rt6_info *, void *), void *arg)
{
	if (fn->subtree)
		walk_node(fn->subtree, fn_cb, arg);
	if (fn->left)
		walk_node(fn->left, fn_cb, arg);
	if (fn->right)
		walk_node(fn->right, fn_cb, arg);
	if (!(fn->fn_flags & RTN_RTINFO))
		return;
	for (rt6_info *rt = fn->leaf; rt; rt = rt6_next(rt))
		if (rt != &ip6_null_entry)
			fn_cb(rt, arg);
}

void free_node_tree(fib6_node *fn)
{
	if (fn->left)
		free_node_tree(fn->left);
	if (fn->right)
		free_node_tree(fn->right);
	if (!(fn->fn_flags & RTN_ROOT))
		kfree(fn);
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

int fib6_add(fib6_node *root, rt6_info *rt)
{
	// Source-specific routes need subtrees, which this tree does not keep.
	if (rt->rt6i_src.plen)
		return -EOPNOTSUPP;
	fib6_node *fn = fib6_add_1(root, &rt->rt6i_dst.addr, rt->rt6i_dst.plen);
	if (!fn)
		return -ENOMEM;
	net *net = rt->dst.dev ? dev_net(rt->dst.dev) : &init_net;
	int err = fib6_add_rt2node(fn, rt, net->ipv6.rt6_stats);
	if (err && !fn->leaf) {
		// A node made for nothing goes again.
		fn->leaf = nullptr;
		fib6_repair_tree(fn);
	}
	if (!err)
		dst_hold(&rt->dst);
	return err;
}

int fib6_del(rt6_info *rt)
{
	fib6_node *fn = rt->rt6i_node;
	if (!fn || rt == &ip6_null_entry)
		return -ENOENT;
	rt6_info **rtp;
	for (rtp = &fn->leaf; *rtp; rtp = (rt6_info **)&(*rtp)->dst.next)
		if (*rtp == rt)
			break;
	if (!*rtp)
		return -ENOENT;
	net *net = rt->dst.dev ? dev_net(rt->dst.dev) : &init_net;
	rt6_statistics *stats = net->ipv6.rt6_stats;

	*rtp = rt6_next(rt);
	set_rt6_next(rt, nullptr);
	rt->rt6i_node = nullptr;
	if (stats) {
		stats->fib_rt_entries--;
		stats->fib_discarded_routes++;
	}
	if (fn->rr_ptr == rt)
		fn->rr_ptr = nullptr;
	rt6_ref_put(rt);

	if (!fn->leaf) {
		fn->fn_flags &= ~RTN_RTINFO;
		if (stats)
			stats->fib_route_nodes--;
		fn = fib6_repair_tree(fn);
	}
	// Nodes above that borrowed this route take another representative.
	for (; fn && __atomic_load_n(&rt->rt6i_ref.counter, __ATOMIC_SEQ_CST) > 0; fn = fn->parent) {
		if (!(fn->fn_flags & RTN_RTINFO) && fn->leaf == rt) {
			fn->leaf = fib6_find_prefix(fn);
			rt6_ref_get(fn->leaf);
			rt6_ref_put(rt);
		}
	}
	WARN_ON(__atomic_load_n(&rt->rt6i_ref.counter, __ATOMIC_SEQ_CST) != 0);
	dst_release(&rt->dst);
	return 0;
}

fib6_node *fib6_lookup(fib6_node *root, const in6_addr *daddr, const in6_addr *)
{
	fib6_node *fn = root;
	for (;;) {
		if (fn->fn_bit >= 128)
			break;
		fib6_node *next = addr_bit_set(daddr, fn->fn_bit) ? fn->right : fn->left;
		if (!next)
			break;
		fn = next;
	}
	for (; fn; fn = fn->parent) {
		if ((fn->fn_flags & RTN_RTINFO) && fn->leaf &&
		    prefix_equal(&fn->leaf->rt6i_dst.addr, daddr, fn->leaf->rt6i_dst.plen))
			return fn;
		if (fn->fn_flags & RTN_ROOT)
			break;
	}
	return root;
}

fib6_node *fib6_locate(fib6_node *root, const in6_addr *daddr, int dst_len)
{
	for (fib6_node *fn = root; fn;) {
		if (dst_len < fn->fn_bit || !fn->leaf || !prefix_equal(&fn->leaf->rt6i_dst.addr, daddr, fn->fn_bit))
			return nullptr;
		if (dst_len == fn->fn_bit)
			return (fn->fn_flags & RTN_RTINFO) ? fn : nullptr;
		fn = addr_bit_set(daddr, fn->fn_bit) ? fn->right : fn->left;
	}
	return nullptr;
}

void fib6_for_each_route(net *net, void (*fn)(rt6_info *rt, void *arg), void *arg)
{
	for (int h = 0; h < FIB6_TABLE_HASHSZ; h++) {
		for (hlist_node *node = net->ipv6.fib_table_hash[h].first; node; node = node->next) {
			fib6_table *tb = container_of(node, fib6_table, tb6_hlist);
			exec_env_guard env(tb->owner_env, "fib6_clean_all", "table->owner_env", "old_env");
			read_lock_bh(&tb->tb6_lock);
			walk_node(&tb->tb6_root, fn, arg);
			read_unlock_bh(&tb->tb6_lock);
		}
	}
}

void fib6_table_for_each(fib6_table *tb, void (*fn)(rt6_info *rt, void *arg), void *arg)
{
	read_lock_bh(&tb->tb6_lock);
	walk_node(&tb->tb6_root, fn, arg);
	read_unlock_bh(&tb->tb6_lock);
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
	if (net->ipv6.fib_table_hash) {
		for (int h = 0; h < FIB6_TABLE_HASHSZ; h++) {
			hlist_node *node = net->ipv6.fib_table_hash[h].first;
			while (node) {
				hlist_node *next = node->next;
				fib6_table *tb = container_of(node, fib6_table, tb6_hlist);
				if (tb != net->ipv6.fib6_main_tbl && tb != net->ipv6.fib6_local_tbl) {
					free_node_tree(&tb->tb6_root);
					kfree(tb);
				}
				node = next;
			}
		}
	}
	fib6_table *own[] = {net->ipv6.fib6_main_tbl, net->ipv6.fib6_local_tbl};
	for (fib6_table *tb : own)
		if (tb) {
			free_node_tree(&tb->tb6_root);
			kfree(tb);
		}
	kfree(net->ipv6.fib_table_hash);
	kfree(net->ipv6.rt6_stats);
	net->ipv6.fib_table_hash = nullptr;
	net->ipv6.rt6_stats = nullptr;
	net->ipv6.fib6_main_tbl = net->ipv6.fib6_local_tbl = nullptr;
}

}  // extern "C"
