// Storage of the IPv4 routing tables: 33 prefix-length zones of hashed nodes, each node holding
// the routes of one prefix ordered by TOS and priority; lookup, insert, delete, flush, default
// gateway choice, the netlink dump and /proc/net/route.
#include <quorv/byteorder.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/sprintf.h>
#include <quorv/gfp.h>
#include <quorv/ip_fib.h>
#include <quorv/kernel.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/route.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/string.h>

namespace {

// One prefix of a zone with its routes. The first route sits in fn_embedded_alias and saves an
// allocation; further ones come from fn_alias_kmem. A null fa_info in the embedded alias marks it
// as free, so nodes have to be allocated zeroed.
struct fib_node {
	hlist_node fn_hash;
	list_head fn_alias;
	__be32 fn_key;
	fib_alias fn_embedded_alias;
};

// fz_order is the prefix length. fz_hashmask is kept at fz_divisor - 1, which needs a power-of-two
// divisor. fz_nent counts nodes, not routes, and decides when the bucket array grows.
struct fn_zone {
	fn_zone *fz_next;
	hlist_head *fz_hash;
	int fz_nent;
	int fz_divisor;
	u32 fz_hashmask;
	int fz_order;
	__be32 fz_mask;
};

// The same zones are reachable in two ways: fn_zones by prefix length, and fn_zone_list from the
// longest prefix to the shortest, the order that makes the first hit of a lookup the longest
// match.
struct fn_hash {
	fn_zone *fn_zones[33];
	fn_zone *fn_zone_list;
};

constexpr int FZ_MAX_DIVISOR = 2097152;  // the bucket array of one maximum-order block

kmem_cache *fn_hash_kmem;
kmem_cache *fn_alias_kmem;
// Readers hold this for a whole walk. Writers take it just to relink, because their GFP_KERNEL
// allocations may sleep. They search the tables without it, so callers must serialise inserts,
// deletes and flushes.
DEFINE_RWLOCK(fib_hash_lock);
// Raised under the write lock when zones, buckets or aliases change, so that a saved /proc
// position can tell that its pointers may be stale.
int fib_hash_genid;

fn_hash *table_hash(fib_table *tb) { return (fn_hash *)tb->tb_data; }
fib_node *node_of(hlist_node *n) { return container_of(n, fib_node, fn_hash); }
fib_alias *alias_of(list_head *l) { return container_of(l, fib_alias, fa_list); }

u32 fn_hash_bucket(__be32 key, const fn_zone *fz)
{
	u32 h = ntohl(key);
	// Shifting a 32-bit value by 32 is undefined, so the zone of length 0 skips it; its key 0 then
	// lands in bucket 0.
	if (fz->fz_order)
		h >>= (32 - fz->fz_order);
	h ^= (h >> 20);
	h ^= (h >> 10);
	h ^= (h >> 5);
	return h & fz->fz_hashmask;
}

__be32 fz_key(__be32 dst, const fn_zone *fz) { return dst & fz->fz_mask; }

// Returns zeroed, hence empty, buckets, or null. With 8-byte heads and 4096-byte pages, 256
// buckets take 2048 bytes from kzalloc, while 1024 take 8192 bytes and come as whole pages.
hlist_head *fz_hash_alloc(int divisor)
{
	size_t size = (size_t)divisor * sizeof(hlist_head);
	if (size <= PAGE_SIZE)
		return (hlist_head *)kzalloc(size, GFP_KERNEL);
	return (hlist_head *)__get_free_pages(GFP_KERNEL | GFP_ZERO, (unsigned)get_order(size));
}

// The divisor must be the one the array was allocated with, because the size derived from it picks
// the matching free call.
void fz_hash_free(hlist_head *hash, int divisor)
{
	size_t size = (size_t)divisor * sizeof(hlist_head);
	if (size <= PAGE_SIZE)
		kfree(hash);
	else
		free_pages((unsigned long)hash, (unsigned)get_order(size));
}

// Relinks the nodes themselves, without allocating. The caller holds the write lock and has
// already stored the new array and mask in fz, since fn_hash_bucket reads the mask from there.
void fn_rebuild_zone(fn_zone *fz, hlist_head *old_ht, int old_divisor)
{
	for (int i = 0; i < old_divisor; i++) {
		hlist_node *node = old_ht[i].first;
		while (node) {
			// Saved first, because hlist_del_init and hlist_add_head overwrite the node's link.
			hlist_node *next = node->next;
			fib_node *f = node_of(node);
			hlist_del_init(node);
			hlist_add_head(node, &fz->fz_hash[fn_hash_bucket(f->fn_key, fz)]);
			node = next;
		}
	}
}

// Grows the bucket array from 16 to 256 to 1024, then by doubling up to FZ_MAX_DIVISOR. If the
// allocation fails the zone simply keeps its old array and longer chains.
void fn_rehash_zone(fn_zone *fz)
{
	int old_divisor = fz->fz_divisor, new_divisor;
	switch (old_divisor) {
	case 16:
		new_divisor = 256;
		break;
	case 256:
		new_divisor = 1024;
		break;
	default:
		if ((old_divisor << 1) > FZ_MAX_DIVISOR) {
			printk(KERN_CRIT "route: bad divisor %d!\n", old_divisor);
			return;
		}
		new_divisor = old_divisor << 1;
		break;
	}
	hlist_head *ht = fz_hash_alloc(new_divisor);
	if (!ht)
		return;
	write_lock_bh(&fib_hash_lock);
	hlist_head *old_ht = fz->fz_hash;
	fz->fz_hash = ht;
	fz->fz_hashmask = (u32)new_divisor - 1;
	fz->fz_divisor = new_divisor;
	fn_rebuild_zone(fz, old_ht, old_divisor);
	fib_hash_genid++;
	write_unlock_bh(&fib_hash_lock);
	// Readers reach the array only under the lock, so after the unlock none can still be walking
	// the old one.
	fz_hash_free(old_ht, old_divisor);
}

void fn_free_node(fib_node *f) { kmem_cache_free(fn_hash_kmem, f); }

// Expects an alias already unlinked. The embedded one is part of the node, so it is just marked
// free again; this must therefore run before fn_free_node on the same node.
void fn_free_alias(fib_alias *fa, fib_node *f)
{
	fib_release_info(fa->fa_info);
	if (fa == &f->fn_embedded_alias)
		fa->fa_info = nullptr;
	else
		kmem_cache_free(fn_alias_kmem, fa);
}

// Creates the zone for prefix length z and links it fully filled in, so a reader can't meet a
// half-built one. Returns null if memory runs out.
fn_zone *fn_new_zone(fn_hash *table, int z)
{
	auto *fz = (fn_zone *)kzalloc(sizeof(fn_zone), GFP_KERNEL);
	if (!fz)
		return nullptr;
	// Length 0 has the single possible key 0, so one bucket is enough.
	fz->fz_divisor = z ? 16 : 1;
	fz->fz_hashmask = (u32)fz->fz_divisor - 1;
	fz->fz_hash = fz_hash_alloc(fz->fz_divisor);
	if (!fz->fz_hash) {
		kfree(fz);
		return nullptr;
	}
	fz->fz_order = z;
	fz->fz_mask = inet_make_mask(z);
	int i;
	// Looks for the next longer zone in use, behind which the new one belongs. With zones 24 and 0
	// present, adding 16 stops at 24 and yields 24, 16, 0. If none is longer, the new zone becomes
	// the head.
	for (i = z + 1; i <= 32; i++)
		if (table->fn_zones[i])
			break;
	write_lock_bh(&fib_hash_lock);
	if (i > 32) {
		fz->fz_next = table->fn_zone_list;
		table->fn_zone_list = fz;
	} else {
		fz->fz_next = table->fn_zones[i]->fz_next;
		table->fn_zones[i]->fz_next = fz;
	}
	table->fn_zones[z] = fz;
	fib_hash_genid++;
	write_unlock_bh(&fib_hash_lock);
	return fz;
}

fib_node *fib_find_node(fn_zone *fz, __be32 key)
{
	for (hlist_node *n = fz->fz_hash[fn_hash_bucket(key, fz)].first; n; n = n->next)
		if (node_of(n)->fn_key == key)
			return node_of(n);
	return nullptr;
}

// Returns 0 with res filled in and a reference held on its fib_info, a negative error set by the
// matching route's type, or 1 if no route of this table fits.
int fn_hash_lookup(fib_table *tb, const flowi *flp, fib_result *res)
{
	int err;
	fn_hash *t = table_hash(tb);
	read_lock(&fib_hash_lock);
	for (fn_zone *fz = t->fn_zone_list; fz; fz = fz->fz_next) {
		__be32 k = fz_key(flp->fl4_dst, fz);
		for (hlist_node *n = fz->fz_hash[fn_hash_bucket(k, fz)].first; n; n = n->next) {
			fib_node *f = node_of(n);
			if (f->fn_key != k)
				continue;
			err = fib_semantic_match(&f->fn_alias, flp, res, fz->fz_order);
			if (err <= 0)
				goto out;
		}
	}
	err = 1;
out:
	read_unlock(&fib_hash_lock);
	return err;
}

// Chooses among default routes that are as good as the one in res, by the neighbour state of their
// gateways. Candidates are numbered from 0 in list order, and tb_default keeps the number chosen,
// or -1. If nothing better turns up, res stays as it was.
void fn_hash_select_default(fib_table *tb, const flowi *flp, fib_result *res)
{
	int order = -1, last_idx = -1;
	fib_info *fi = nullptr, *last_resort = nullptr;
	fn_zone *fz = table_hash(tb)->fn_zones[0];
	(void)flp;
	if (!fz)
		return;
	read_lock(&fib_hash_lock);
	// Bucket 0 is the whole zone, since the insert path does not grow the zone of length 0.
	for (hlist_node *n = fz->fz_hash[0].first; n; n = n->next) {
		fib_node *f = node_of(n);
		for (fib_alias *fa : list_entries(&f->fn_alias, &fib_alias::fa_list)) {
			fib_info *next_fi = fa->fa_info;
			if (fa->fa_scope != res->scope || fa->fa_type != RTN_UNICAST)
				continue;
			// Priorities rise within one TOS, so the aliases that follow are no better than this
			// one.
			if (next_fi->fib_priority > res->fi->fib_priority)
				break;
			if (!next_fi->fib_nh[0].nh_gw || next_fi->fib_nh[0].nh_scope != RT_SCOPE_LINK)
				continue;
			fa->fa_state |= FA_S_ACCESSED;
			// Each candidate is tested one step late, when the next one appears, and the last one
			// after the loop. The first must be the route the lookup found; otherwise the walk of
			// this node stops.
			if (!fi) {
				if (next_fi != res->fi)
					break;
			} else if (!fib_detect_death(fi, order, &last_resort, &last_idx, tb->tb_default)) {
				// res owns one reference to its fib_info, so each switch drops the old one and
				// takes a new one.
				fib_info_put(res->fi);
				res->fi = fi;
				__atomic_add_fetch(&fi->fib_clntref.counter, 1, __ATOMIC_SEQ_CST);
				tb->tb_default = order;
				goto out;
			}
			fi = next_fi;
			order++;
		}
	}
	// An order of -1 or 0 means no candidate or a single one, so there is nothing to choose
	// between.
	if (order <= 0 || !fi) {
		tb->tb_default = -1;
		goto out;
	}
	if (!fib_detect_death(fi, order, &last_resort, &last_idx, tb->tb_default)) {
		fib_info_put(res->fi);
		res->fi = fi;
		__atomic_add_fetch(&fi->fib_clntref.counter, 1, __ATOMIC_SEQ_CST);
		tb->tb_default = order;
		goto out;
	}
	// No gateway passed the test; fall back to the candidate that fib_detect_death noted, if there
	// is one.
	if (last_idx >= 0 && last_resort) {
		fib_info_put(res->fi);
		res->fi = last_resort;
		__atomic_add_fetch(&last_resort->fib_clntref.counter, 1, __ATOMIC_SEQ_CST);
	}
	tb->tb_default = last_idx;
out:
	read_unlock(&fib_hash_lock);
}

// Adds a route, or replaces one under NLM_F_REPLACE. The tree reference obtained from
// fib_create_info passes to the alias on success and is given back at out on failure. Returns 0 or
// a negative errno.
int fn_hash_insert(fib_table *tb, fib_config *cfg)
{
	fn_hash *table = table_hash(tb);
	if (cfg->fc_dst_len > 32)
		return -EINVAL;
	fn_zone *fz = table->fn_zones[cfg->fc_dst_len];
	if (!fz && !(fz = fn_new_zone(table, cfg->fc_dst_len)))
		return -ENOBUFS;
	__be32 key = 0;
	if (cfg->fc_dst) {
		if (cfg->fc_dst & ~fz->fz_mask)
			return -EINVAL;
		key = fz_key(cfg->fc_dst, fz);
	}
	fib_info *fi = fib_create_info(cfg);
	if (IS_ERR(fi))
		return (int)PTR_ERR(fi);

	// Grows at more than two nodes per bucket, if the length allows more keys than there are
	// buckets. A /8 zone with 33 nodes goes from 16 to 256 buckets and stays there, as 1 << 8 is
	// not above 256. Length 32 is tested apart because that shift would be undefined.
	if (fz->fz_nent > (fz->fz_divisor << 1) && fz->fz_divisor < FZ_MAX_DIVISOR &&
	    (cfg->fc_dst_len == 32 || (1U << cfg->fc_dst_len) > (u32)fz->fz_divisor))
		fn_rehash_zone(fz);

	fib_node *f = fib_find_node(fz, key);
	fib_alias *fa = f ? fib_find_alias(&f->fn_alias, cfg->fc_tos, fi->fib_priority) : nullptr;
	fib_node *new_f = nullptr;
	fib_alias *new_fa;
	int err;

	if (fa && fa->fa_tos == cfg->fc_tos && fa->fa_info->fib_priority == fi->fib_priority) {
		err = -EEXIST;
		if (cfg->fc_nlflags & NLM_F_EXCL)
			goto out;
		// An exact match among the aliases of this TOS and priority?
		fib_alias *fa_first = fa, *fa_orig = fa;
		fib_alias *exact = nullptr;
		// Walks the run of aliases with equal TOS and priority. fa ends on the last one that
		// differs from the request, while fa_first and fa_orig keep the start of the run.
		for (list_head *l = &fa->fa_list; l != &f->fn_alias; l = l->next) {
			fib_alias *a = alias_of(l);
			if (a->fa_tos != cfg->fc_tos || a->fa_info->fib_priority != fi->fib_priority)
				break;
			if (a->fa_type == cfg->fc_type && a->fa_scope == cfg->fc_scope && a->fa_info == fi) {
				exact = a;
				break;
			}
			fa = a;
		}
		// Replacing rewrites the first alias of the run in place. If the wanted route already
		// exists, that is a success when it is the first, and -EEXIST when it stands further back.
		if (cfg->fc_nlflags & NLM_F_REPLACE) {
			if (exact) {
				err = exact == fa_first ? 0 : -EEXIST;
				goto out;
			}
			fa = fa_first;
			write_lock_bh(&fib_hash_lock);
			fib_info *fi_drop = fa->fa_info;
			fa->fa_info = fi;
			fa->fa_type = cfg->fc_type;
			fa->fa_scope = cfg->fc_scope;
			// Read before the flag is cleared: the route cache has to be flushed only if a lookup
			// has used the old route.
			u8 state = fa->fa_state;
			fa->fa_state &= ~FA_S_ACCESSED;
			fib_hash_genid++;
			write_unlock_bh(&fib_hash_lock);
			fib_release_info(fi_drop);
			if (state & FA_S_ACCESSED)
				rt_cache_flush(cfg->fc_nlinfo.nl_net, -1);
			rtmsg_fib(RTM_NEWROUTE, key, fa, cfg->fc_dst_len, tb->tb_id, &cfg->fc_nlinfo,
				  NLM_F_REPLACE);
			return 0;
		}
		if (exact)
			goto out;
		// By default the new route goes ahead of its equals and is tried first; with NLM_F_APPEND
		// it goes behind the run. fa becomes the alias to insert in front of, null meaning the end
		// of the list.
		fa = (cfg->fc_nlflags & NLM_F_APPEND) ? fa : fa_orig;
		if (cfg->fc_nlflags & NLM_F_APPEND) {
			// Insert after the last alias of the same key run.
			list_head *next = fa->fa_list.next;
			fa = next == &f->fn_alias ? nullptr : alias_of(next);
			while (fa && fa->fa_tos == cfg->fc_tos && fa->fa_info->fib_priority == fi->fib_priority) {
				next = fa->fa_list.next;
				fa = next == &f->fn_alias ? nullptr : alias_of(next);
			}
		}
	}

	// Without NLM_F_CREATE a request may change an existing route but not add one.
	err = -ENOENT;
	if (!(cfg->fc_nlflags & NLM_F_CREATE))
		goto out;
	err = -ENOBUFS;
	if (!f) {
		new_f = (fib_node *)kmem_cache_zalloc(fn_hash_kmem, GFP_KERNEL);
		if (!new_f)
			goto out;
		INIT_HLIST_NODE(&new_f->fn_hash);
		INIT_LIST_HEAD(&new_f->fn_alias);
		new_f->fn_key = key;
		f = new_f;
	}
	new_fa = &f->fn_embedded_alias;
	// The embedded alias is taken, so this route needs one of its own. A new node is zeroed and
	// doesn't get here, so a failed allocation leaves no new node behind.
	if (new_fa->fa_info) {
		new_fa = (fib_alias *)kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL);
		if (!new_fa)
			goto out;
	}
	new_fa->fa_info = fi;
	new_fa->fa_tos = cfg->fc_tos;
	new_fa->fa_type = cfg->fc_type;
	new_fa->fa_scope = cfg->fc_scope;
	new_fa->fa_state = 0;

	write_lock_bh(&fib_hash_lock);
	if (new_f)
		hlist_add_head(&new_f->fn_hash, &fz->fz_hash[fn_hash_bucket(key, fz)]);
	// list_add_tail on an alias inserts right before it, which keeps the list in falling TOS and,
	// within a TOS, rising priority. fib_find_alias depends on that order.
	list_add_tail(&new_fa->fa_list, fa ? &fa->fa_list : &f->fn_alias);
	fib_hash_genid++;
	write_unlock_bh(&fib_hash_lock);
	if (new_f)
		fz->fz_nent++;
	rt_cache_flush(cfg->fc_nlinfo.nl_net, -1);
	rtmsg_fib(RTM_NEWROUTE, key, new_fa, cfg->fc_dst_len, tb->tb_id, &cfg->fc_nlinfo, 0);
	return 0;

out:
	if (new_f)
		kmem_cache_free(fn_hash_kmem, new_f);
	fib_release_info(fi);
	return err;
}

// Removes the first route that fits the request, and its node when no route is left. Returns
// -ESRCH if nothing fits.
int fn_hash_delete(fib_table *tb, fib_config *cfg)
{
	fn_hash *table = table_hash(tb);
	if (cfg->fc_dst_len > 32)
		return -EINVAL;
	fn_zone *fz = table->fn_zones[cfg->fc_dst_len];
	if (!fz)
		return -ESRCH;
	__be32 key = 0;
	if (cfg->fc_dst) {
		if (cfg->fc_dst & ~fz->fz_mask)
			return -EINVAL;
		key = fz_key(cfg->fc_dst, fz);
	}
	fib_node *f = fib_find_node(fz, key);
	// Priority 0 asks for the first alias of this TOS. If a lower TOS comes back instead, the loop
	// below stops at once and the result is -ESRCH.
	fib_alias *fa = f ? fib_find_alias(&f->fn_alias, cfg->fc_tos, 0) : nullptr;
	if (!fa)
		return -ESRCH;
	fib_alias *fa_to_delete = nullptr;
	for (list_head *l = &fa->fa_list; l != &f->fn_alias; l = l->next) {
		fib_alias *a = alias_of(l);
		fib_info *fi = a->fa_info;
		if (a->fa_tos != cfg->fc_tos)
			break;
		// A zero type or protocol and a scope of RT_SCOPE_NOWHERE act as wildcards.
		if ((!cfg->fc_type || a->fa_type == cfg->fc_type) &&
		    (cfg->fc_scope == RT_SCOPE_NOWHERE || a->fa_scope == cfg->fc_scope) &&
		    (!cfg->fc_protocol || fi->fib_protocol == cfg->fc_protocol) && fib_nh_match(cfg, fi) == 0) {
			fa_to_delete = a;
			break;
		}
	}
	if (!fa_to_delete)
		return -ESRCH;
	fa = fa_to_delete;
	// Sent before the unlinking, because the message is built from the alias and its fib_info,
	// which are given up below.
	rtmsg_fib(RTM_DELROUTE, key, fa, cfg->fc_dst_len, tb->tb_id, &cfg->fc_nlinfo, 0);
	bool kill_fn = false;
	write_lock_bh(&fib_hash_lock);
	list_del(&fa->fa_list);
	if (list_empty(&f->fn_alias)) {
		hlist_del_init(&f->fn_hash);
		kill_fn = true;
	}
	fib_hash_genid++;
	write_unlock_bh(&fib_hash_lock);
	if (fa->fa_state & FA_S_ACCESSED)
		rt_cache_flush(cfg->fc_nlinfo.nl_net, -1);
	fn_free_alias(fa, f);
	if (kill_fn) {
		fn_free_node(f);
		fz->fz_nent--;
	}
	return 0;
}

// Drops the aliases of one bucket whose fib_info is flagged dead and returns how many. The
// successors of node and alias are saved up front, since both may be freed on the way; the lock is
// taken anew for each removal.
int fn_flush_list(fn_zone *fz, int idx)
{
	int found = 0;
	hlist_node *n = fz->fz_hash[idx].first;
	while (n) {
		hlist_node *next_n = n->next;
		fib_node *f = node_of(n);
		list_head *l = f->fn_alias.next;
		while (l != &f->fn_alias) {
			list_head *next = l->next;
			fib_alias *fa = alias_of(l);
			if (fa->fa_info && (fa->fa_info->fib_flags & RTNH_F_DEAD)) {
				bool kill_f = false;
				write_lock_bh(&fib_hash_lock);
				list_del(&fa->fa_list);
				if (list_empty(&f->fn_alias)) {
					hlist_del_init(&f->fn_hash);
					kill_f = true;
				}
				fib_hash_genid++;
				write_unlock_bh(&fib_hash_lock);
				fn_free_alias(fa, f);
				found++;
				if (kill_f) {
					fn_free_node(f);
					fz->fz_nent--;
					// The list head was inside the freed node, so the inner walk can't go on.
					break;
				}
			}
			l = next;
		}
		n = next_n;
	}
	return found;
}

// Sweeps out what the fib_sync_down functions have flagged. Emptied zones stay linked for later
// inserts.
int fn_hash_flush(fib_table *tb)
{
	int found = 0;
	for (fn_zone *fz = table_hash(tb)->fn_zone_list; fz; fz = fz->fz_next)
		for (int i = fz->fz_divisor - 1; i >= 0; i--)
			found += fn_flush_list(fz, i);
	return found;
}

// args[4] counts the aliases of this bucket already sent; they are skipped on resuming. When one
// doesn't fit, its index is stored and the next call begins with it.
int fn_hash_dump_bucket(sk_buff *skb, netlink_callback *cb, fib_table *tb, fn_zone *fz, hlist_head *head)
{
	int s_i = (int)cb->args[4], i = 0;
	for (hlist_node *n = head->first; n; n = n->next) {
		fib_node *f = node_of(n);
		for (fib_alias *fa : list_entries(&f->fn_alias, &fib_alias::fa_list)) {
			if (i < s_i)
				goto next;
			if (fib_dump_info(skb, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, RTM_NEWROUTE,
					  tb->tb_id, fa->fa_type, fa->fa_scope, f->fn_key, fz->fz_order,
					  fa->fa_tos, fa->fa_info, NLM_F_MULTI) < 0) {
				cb->args[4] = i;
				return -1;
			}
		next:
			i++;
		}
	}
	cb->args[4] = i;
	return (int)skb->len;
}

int fn_hash_dump_zone(sk_buff *skb, netlink_callback *cb, fib_table *tb, fn_zone *fz)
{
	int s_h = (int)cb->args[3], h;
	for (h = s_h; h < fz->fz_divisor; h++) {
		if (!fz->fz_hash[h].first)
			continue;
		// The saved alias count belongs to the bucket where the last call stopped; later buckets
		// must start from 0.
		if (h > s_h)
			memset(&cb->args[4], 0, sizeof(cb->args) - 4 * sizeof(cb->args[0]));
		if (fn_hash_dump_bucket(skb, cb, tb, fz, &fz->fz_hash[h]) < 0) {
			cb->args[3] = h;
			return -1;
		}
	}
	cb->args[3] = h;
	return (int)skb->len;
}

// Resumes from args[2], args[3] and args[4]: zone, bucket and alias. A message that filled up at
// the third zone, bucket 5, fourth alias leaves 2, 5 and 3. The positions are plain counts, so no
// pointer is kept between calls.
int fn_hash_dump(fib_table *tb, sk_buff *skb, netlink_callback *cb)
{
	int m = 0, s_m = (int)cb->args[2];
	read_lock(&fib_hash_lock);
	for (fn_zone *fz = table_hash(tb)->fn_zone_list; fz; fz = fz->fz_next, m++) {
		if (m < s_m)
			continue;
		if (m > s_m)
			memset(&cb->args[3], 0, sizeof(cb->args) - 3 * sizeof(cb->args[0]));
		if (fn_hash_dump_zone(skb, cb, tb, fz) < 0) {
			cb->args[2] = m;
			read_unlock(&fib_hash_lock);
			return -1;
		}
	}
	read_unlock(&fib_hash_lock);
	cb->args[2] = m;
	return (int)skb->len;
}

// A /32 route through a gateway yields RTF_UP, RTF_GATEWAY and RTF_HOST together; of several next
// hops only the first is looked at.
unsigned route_flags(int type, __be32 mask, const fib_info *fi)
{
	unsigned flags = (type == RTN_UNREACHABLE || type == RTN_PROHIBIT) ? RTF_REJECT : 0;
	if (fi && fi->fib_nh[0].nh_gw)
		flags |= RTF_GATEWAY;
	if (mask == htonl(0xFFFFFFFF))
		flags |= RTF_HOST;
	return flags | RTF_UP;
}

// Where a read of /proc/net/route stands: the alias last returned and its place, so that the
// next read goes on from there unless the tables changed meanwhile.
struct fib_iter_state {
	seq_net_private p;
	fn_zone *zone;
	int bucket;
	hlist_head *hash_head;
	fib_node *fn;
	fib_alias *fa;
	loff_t pos;
	int genid;
	bool valid;
};

fib_iter_state *iter_of(seq_file *seq) { return (fib_iter_state *)seq->private_; }

// The first alias from node n on (n null: the next bucket), through the zone's later buckets
// and the shorter zones after it.
fib_alias *fib_iter_scan(fib_iter_state *iter, hlist_node *n)
{
	while (iter->zone) {
		for (;;) {
			for (; n; n = n->next) {
				fib_node *fn = node_of(n);
				if (!list_empty(&fn->fn_alias)) {
					iter->fn = fn;
					iter->fa = alias_of(fn->fn_alias.next);
					return iter->fa;
				}
			}
			if (++iter->bucket >= iter->zone->fz_divisor)
				break;
			iter->hash_head = &iter->zone->fz_hash[iter->bucket];
			n = iter->hash_head->first;
		}
		// This zone is used up; go on with the first bucket of the next shorter one.
		iter->zone = iter->zone->fz_next;
		iter->bucket = 0;
		iter->hash_head = iter->zone ? iter->zone->fz_hash : nullptr;
		n = iter->hash_head ? iter->hash_head->first : nullptr;
	}
	iter->fn = nullptr;
	iter->fa = nullptr;
	return nullptr;
}

// The main table's first alias; the walk restarts from here whenever the tables changed.
fib_alias *fib_iter_first(seq_file *seq)
{
	fib_iter_state *iter = iter_of(seq);
	fib_table *tb = fib_get_table(seq_file_net(seq), RT_TABLE_MAIN);
	iter->zone = tb ? table_hash(tb)->fn_zone_list : nullptr;
	iter->bucket = 0;
	iter->hash_head = iter->zone ? iter->zone->fz_hash : nullptr;
	iter->pos = 0;
	// Taken under the read lock held since fib_seq_start, so it matches the lists being walked.
	iter->genid = fib_hash_genid;
	iter->valid = true;
	return fib_iter_scan(iter, iter->hash_head ? iter->hash_head->first : nullptr);
}

// Steps to the next alias of the same node, else to the next node. pos advances even at the end,
// where null is returned again.
fib_alias *fib_iter_next(fib_iter_state *iter)
{
	iter->pos++;
	if (!iter->fa)
		return nullptr;
	if (iter->fa->fa_list.next != &iter->fn->fn_alias) {
		iter->fa = alias_of(iter->fa->fa_list.next);
		return iter->fa;
	}
	return fib_iter_scan(iter, iter->fn->fn_hash.next);
}

// The alias at a position: on from where the last read stopped while nothing changed, else
// from the start.
fib_alias *fib_get_idx(seq_file *seq, loff_t pos)
{
	fib_iter_state *iter = iter_of(seq);
	fib_alias *fa;
	// With the saved alias at position 40 and 42 wanted, two steps remain. An earlier position or
	// a changed genid forces a walk from the start.
	if (iter->valid && pos >= iter->pos && iter->genid == fib_hash_genid) {
		fa = iter->fa;
		pos -= iter->pos;
	} else {
		fa = fib_iter_first(seq);
	}
	while (fa && pos) {
		fa = fib_iter_next(iter);
		pos--;
	}
	return fa;
}

// Position 0 is the header line, so position n stands for alias n - 1. The lock taken here is
// released in fib_seq_stop.
void *fib_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock(&fib_hash_lock);
	return *pos ? fib_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *fib_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? fib_iter_first(seq) : fib_iter_next(iter_of(seq));
}

void fib_seq_stop(seq_file *, void *) { read_unlock(&fib_hash_lock); }

int fib_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-127s\n",
			   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
		return 0;
	}
	// v is only the alias; its zone and node come from the iterator, which still stands on it.
	const fib_iter_state *iter = iter_of(seq);
	const fib_alias *fa = (const fib_alias *)v;
	const fn_zone *fz = iter->zone;
	const fib_node *f = iter->fn;
	char bf[128];
	fib_info *fi = fa->fa_info;
	unsigned flags = route_flags(fa->fa_type, fz->fz_mask, fi);
	if (fi)
		snprintf(bf, sizeof(bf), "%s\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u",
			 fi->fib_nh[0].nh_dev ? fi->fib_nh[0].nh_dev->name : "*", f->fn_key, fi->fib_nh[0].nh_gw,
			 flags, 0, 0, fi->fib_priority, fz->fz_mask,
			 fi->fib_metrics[RTAX_ADVMSS - 1] ? fi->fib_metrics[RTAX_ADVMSS - 1] + 40 : 0,
			 fi->fib_metrics[RTAX_WINDOW - 1], fi->fib_metrics[RTAX_RTT - 1] >> 3);
	else
		snprintf(bf, sizeof(bf), "*\t%08X\t%08X\t%04X\t%d\t%u\t%d\t%08X\t%d\t%u\t%u", f->fn_key, 0, flags,
			 0, 0, 0, fz->fz_mask, 0, 0, 0);
	seq_printf(seq, "%-127s\n", bf);
	return 0;
}

const seq_operations fib_seq_ops = {
	.start = fib_seq_start,
	.stop = fib_seq_stop,
	.next = fib_seq_next,
	.show = fib_seq_show,
};

int fib_route_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &fib_seq_ops, sizeof(fib_iter_state));
}

const file_operations fib_route_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = fib_route_open,
	.release = seq_release_net,
};

}  // namespace

extern "C" {

// Finds the first alias at or behind the place of this TOS and priority, null meaning the end of
// the list. With (16, 5), (0, 1), (0, 10) a search for TOS 0, priority 5 returns the third. The
// result need not be an exact match, so callers compare again.
fib_alias *fib_find_alias(list_head *fah, u8 tos, u32 prio)
{
	if (!fah)
		return nullptr;
	for (fib_alias *fa : list_entries(fah, &fib_alias::fa_list)) {
		if (fa->fa_tos > tos)
			continue;
		if (fa->fa_info->fib_priority >= prio || fa->fa_tos < tos)
			return fa;
	}
	return nullptr;
}

// One zeroed block holds the table and, in tb_data, its fn_hash; zones appear with the first
// insert that needs them. Returns null if memory runs out.
fib_table *fib_hash_table(u32 id)
{
	auto *tb = (fib_table *)kzalloc(sizeof(fib_table) + sizeof(fn_hash), GFP_KERNEL);
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	tb->tb_default = -1;
	tb->tb_lookup = fn_hash_lookup;
	tb->tb_insert = fn_hash_insert;
	tb->tb_delete = fn_hash_delete;
	tb->tb_dump = fn_hash_dump;
	tb->tb_flush = fn_hash_flush;
	tb->tb_select_default = fn_hash_select_default;
	return tb;
}

// Frees an emptied table's zones (the table itself is the caller's).
void fib_hash_free_zones(fib_table *tb)
{
	fn_hash *t = table_hash(tb);
	fn_zone *fz = t->fn_zone_list;
	while (fz) {
		fn_zone *next = fz->fz_next;
		fz_hash_free(fz->fz_hash, fz->fz_divisor);
		kfree(fz);
		fz = next;
	}
	// Both views of the zones are emptied together, or a later insert would find a freed zone.
	t->fn_zone_list = nullptr;
	memset(t->fn_zones, 0, sizeof(t->fn_zones));
}

// SLAB_PANIC stops the system if a cache can't be created, hence no check here. It must run before
// the first insert.
void fib_hash_init(void)
{
	fn_hash_kmem = kmem_cache_create("ip_fib_hash", sizeof(fib_node), 0, SLAB_PANIC | SLAB_UBC, nullptr);
	fn_alias_kmem = kmem_cache_create("ip_fib_alias", sizeof(fib_alias), 0, SLAB_PANIC | SLAB_UBC, nullptr);
}

int fib_proc_init(net *net)
{
	return proc_net_fops_create(net, "route", S_IRUGO, &fib_route_fops) ? 0 : -ENOMEM;
}

void fib_proc_exit(net *net) { proc_net_remove(net, "route"); }
}
