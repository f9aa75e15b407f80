// Integer-id allocation: a tree of 32-way layers whose bitmaps mark full subtrees, so the
// lowest free id at or above a start is found by one walk. Allocation only takes layers
// from a spare list filled beforehand; removed layers are freed after an RCU grace period.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/err.h>
#include <quorv/export.h>
#include <quorv/idr.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {

// The tree grows to at most this many layers: ids below 2^30.
constexpr int IDR_MAX_LAYERS = MAX_LEVEL - 1;
constexpr int IDR_MAX_ID_BITS = IDR_MAX_LAYERS * IDR_BITS;

// Internal results of the slot search, turned into errors by idr_rc_to_errno.
constexpr int IDR_NEED_TO_GROW = -2;  // the search ran past the top: grow and retry
constexpr int IDR_NOMORE_SPACE = -3;
constexpr int IDR_NO_LAYER = -1;      // the spare list ran dry

kmem_cache *idr_layer_cache;

int idr_rc_to_errno(int rc) { return rc == IDR_NO_LAYER ? -EAGAIN : -ENOSPC; }

// Number of ids a tree of `layers` layers covers, as a shift.
inline int idr_span_bits(int layers) { return layers * IDR_BITS; }

idr_layer *get_from_free_list(struct idr *idp)
{
	unsigned long flags;
	spin_lock_irqsave(&idp->lock, flags);
	idr_layer *p = idp->id_free;
	if (p) {
		idp->id_free = p->ary[0];
		idp->id_free_cnt--;
		p->ary[0] = nullptr;
	}
	spin_unlock_irqrestore(&idp->lock, flags);
	return p;
}

void __move_to_free_list(struct idr *idp, idr_layer *p)
{
	p->ary[0] = idp->id_free;
	idp->id_free = p;
	idp->id_free_cnt++;
}

void move_to_free_list(struct idr *idp, idr_layer *p)
{
	unsigned long flags;
	spin_lock_irqsave(&idp->lock, flags);
	__move_to_free_list(idp, p);
	spin_unlock_irqrestore(&idp->lock, flags);
}

void idr_layer_rcu_free(rcu_head *head)
{
	kmem_cache_free(idr_layer_cache, container_of(head, idr_layer, rcu_head));
}

// Readers may still be walking the layer: free it after a grace period.
inline void free_layer(idr_layer *p)
{
	call_rcu(&p->rcu_head, idr_layer_rcu_free);
}

// After a leaf slot filled up, marks full every ancestor slot whose subtree is now full.
void idr_mark_full(idr_layer **pa, int id)
{
	idr_layer *p = pa[0];
	int l = 0;

	__set_bit(id & IDR_MASK, &p->bitmap);
	while (p->bitmap == IDR_FULL) {
		if (!(p = pa[++l]))
			break;
		id >>= IDR_BITS;
		__set_bit(id & IDR_MASK, &p->bitmap);
	}
}

// Finds the lowest free id >= *starting_id in the current tree and builds the path to it
// (pa[0] the leaf). Returns the id or a negative code; IDR_NEED_TO_GROW leaves the id to
// grow for in *starting_id.
int sub_alloc(struct idr *idp, int *starting_id, idr_layer **pa)
{
	int id = *starting_id;

restart:
	idr_layer *p = idp->top;
	int l = idp->layers;
	pa[l--] = nullptr;
	for (;;) {
		int n = (id >> (IDR_BITS * l)) & IDR_MASK;
		unsigned long bm = ~p->bitmap;
		int m = (int)find_next_bit(&bm, IDR_SIZE, n);
		if (m == IDR_SIZE) {
			// Nothing free here: go up and on to the next subtree of the parent.
			l++;
			int oid = id;
			id = (id | ((1 << (IDR_BITS * l)) - 1)) + 1;
			if (id >= 1 << idr_span_bits(idp->layers)) {
				if (idp->layers >= IDR_MAX_LAYERS)
					return IDR_NOMORE_SPACE;
				*starting_id = id;
				return IDR_NEED_TO_GROW;
			}
			p = pa[l];
			BUG_ON(!p);
			int sh = IDR_BITS * (l + 1);
			if (oid >> sh == id >> sh)
				continue;
			goto restart;
		}
		if (m != n) {
			int sh = IDR_BITS * l;
			id = ((id >> sh) ^ n ^ m) << sh;
		}
		if (id >= 1 << IDR_MAX_ID_BITS || id < 0)
			return IDR_NOMORE_SPACE;
		if (l == 0)
			break;
		if (!p->ary[m]) {
			idr_layer *child = get_from_free_list(idp);
			if (!child)
				return IDR_NO_LAYER;
			child->layer = l - 1;
			rcu_assign_pointer(p->ary[m], child);
			p->count++;
		}
		pa[l--] = p;
		p = p->ary[m];
	}
	pa[l] = p;
	return id;
}

// Grows the tree until starting_id fits (at most IDR_MAX_LAYERS), then finds a free slot.
int idr_get_empty_slot(struct idr *idp, int starting_id, idr_layer **pa)
{
	int id = starting_id;

	// No tree can hold such an id; checking here also keeps the search's id arithmetic
	// below the int range.
	if (starting_id < 0 || starting_id >= 1 << IDR_MAX_ID_BITS)
		return IDR_NOMORE_SPACE;
build_up:
	idr_layer *p = idp->top;
	int layers = idp->layers;
	if (unlikely(!p)) {
		if (!(p = get_from_free_list(idp)))
			return IDR_NO_LAYER;
		p->layer = 0;
		layers = 1;
	}
	while (layers < IDR_MAX_LAYERS && id >= 1 << idr_span_bits(layers)) {
		layers++;
		if (!p->count) {
			// An empty top needs no new layer, only a new level number.
			p->layer++;
			continue;
		}
		idr_layer *added = get_from_free_list(idp);
		if (!added) {
			// Give back what this call added on top of the published tree.
			unsigned long flags;
			spin_lock_irqsave(&idp->lock, flags);
			for (idr_layer *undo = p; p && p != idp->top; undo = p) {
				p = p->ary[0];
				undo->ary[0] = nullptr;
				undo->bitmap = 0;
				undo->count = 0;
				__move_to_free_list(idp, undo);
			}
			spin_unlock_irqrestore(&idp->lock, flags);
			return IDR_NO_LAYER;
		}
		added->ary[0] = p;
		added->count = 1;
		added->layer = layers - 1;
		if (p->bitmap == IDR_FULL)
			__set_bit(0, &added->bitmap);
		p = added;
	}
	rcu_assign_pointer(idp->top, p);
	idp->layers = layers;
	int v = sub_alloc(idp, &id, pa);
	if (v == IDR_NEED_TO_GROW)
		goto build_up;
	return v;
}

int idr_get_new_above_int(struct idr *idp, void *ptr, int starting_id)
{
	idr_layer *pa[MAX_LEVEL];
	int id = idr_get_empty_slot(idp, starting_id, pa);
	if (id >= 0) {
		rcu_assign_pointer(pa[0]->ary[id & IDR_MASK], (idr_layer *)ptr);
		pa[0]->count++;
		idr_mark_full(pa, id);
	}
	return id;
}

// Whether `id` lies inside the range the current tree covers.
inline bool idr_id_in_tree(const struct idr *idp, int id)
{
	return id >= 0 && id < 1 << idr_span_bits(idp->layers);
}

void idr_remove_warning(int id)
{
	printk(KERN_WARNING "idr_remove called for id=%d which is not allocated.\n", id);
	dump_stack();
}

void sub_remove(struct idr *idp, int shift, int id)
{
	idr_layer *p = idp->top;
	idr_layer **pa[MAX_LEVEL + 1];
	idr_layer ***paa = &pa[0];

	*paa = nullptr;
	*++paa = &idp->top;
	while (shift > 0 && p) {
		int n = (id >> shift) & IDR_MASK;
		__clear_bit(n, &p->bitmap);
		*++paa = &p->ary[n];
		p = p->ary[n];
		shift -= IDR_BITS;
	}

	int n = id & IDR_MASK;
	if (!p || !test_bit(n, &p->bitmap)) {
		idr_remove_warning(id);
		return;
	}
	__clear_bit(n, &p->bitmap);
	rcu_assign_pointer(p->ary[n], nullptr);

	// Unlink every layer the removal emptied, from the leaf up.
	idr_layer *to_free = nullptr;
	while (*paa && !--(**paa)->count) {
		if (to_free)
			free_layer(to_free);
		to_free = **paa;
		**paa-- = nullptr;
	}
	if (!*paa)
		idp->layers = 0;
	if (to_free)
		free_layer(to_free);
}

void idr_free_subtree(idr_layer *p)
{
	if (p->layer > 0)
		for (int i = 0; i < IDR_SIZE; i++)
			if (p->ary[i])
				idr_free_subtree(p->ary[i]);
	free_layer(p);
}

// Calls fn for every id >= start below `p` (covering ids base ... base + 2^(5(level+1)) - 1)
// in increasing order; stops at the first non-zero result.
template <typename Fn>
int idr_walk(idr_layer *p, int level, int base, int start, Fn &&fn)
{
	int shift = level * IDR_BITS;
	int first = start > base ? (start - base) >> shift : 0;
	for (int i = first; i < IDR_SIZE; i++) {
		idr_layer *child = rcu_dereference(p->ary[i]);
		if (!child)
			continue;
		int sub_base = base + (i << shift);
		int ret = level ? idr_walk(child, level - 1, sub_base, start, fn) : fn(sub_base, (void *)child);
		if (ret)
			return ret;
	}
	return 0;
}

void free_bitmap(struct ida *ida, ida_bitmap *bitmap)
{
	unsigned long flags;
	spin_lock_irqsave(&ida->idr.lock, flags);
	if (!ida->free_bitmap) {
		ida->free_bitmap = bitmap;
		bitmap = nullptr;
	}
	spin_unlock_irqrestore(&ida->idr.lock, flags);
	kfree(bitmap);
}

} // namespace

extern "C" {

void idr_init_cache(void)
{
	idr_layer_cache = kmem_cache_create("idr_layer_cache", sizeof(idr_layer), 0, SLAB_PANIC,
					    nullptr);
}

void idr_init(struct idr *idp)
{
	idp->top = nullptr;
	idp->id_free = nullptr;
	idp->layers = 0;
	idp->id_free_cnt = 0;
	spin_lock_init(&idp->lock);
}

int idr_pre_get(struct idr *idp, gfp_t gfp_mask)
{
	while (idp->id_free_cnt < IDR_FREE_MAX) {
		auto *layer = (idr_layer *)kmem_cache_zalloc(idr_layer_cache, gfp_mask);
		if (!layer)
			return 0;
		move_to_free_list(idp, layer);
	}
	return 1;
}
EXPORT_SYMBOL(idr_pre_get);

int idr_get_new_above(struct idr *idp, void *ptr, int starting_id, int *id)
{
	int rv = idr_get_new_above_int(idp, ptr, starting_id);
	if (rv < 0)
		return idr_rc_to_errno(rv);
	*id = rv;
	return 0;
}

int idr_get_new(struct idr *idp, void *ptr, int *id)
{
	return idr_get_new_above(idp, ptr, 0, id);
}
EXPORT_SYMBOL(idr_get_new);

void *idr_find(struct idr *idp, int id)
{
	idr_layer *p = rcu_dereference(idp->top);
	if (!p)
		return nullptr;
	int n = (p->layer + 1) * IDR_BITS;

	id &= MAX_ID_MASK;
	if (id >= 1 << n)
		return nullptr;
	while (n > 0 && p) {
		n -= IDR_BITS;
		p = rcu_dereference(p->ary[(id >> n) & IDR_MASK]);
	}
	return p;
}

void *idr_replace(struct idr *idp, void *ptr, int id)
{
	idr_layer *p = idp->top;
	if (!p)
		return ERR_PTR(-EINVAL);
	int n = (p->layer + 1) * IDR_BITS;

	id &= MAX_ID_MASK;
	if (id >= 1 << n)
		return ERR_PTR(-EINVAL);

	n -= IDR_BITS;
	while (n > 0 && p) {
		p = p->ary[(id >> n) & IDR_MASK];
		n -= IDR_BITS;
	}
	n = id & IDR_MASK;
	if (unlikely(!p || !test_bit(n, &p->bitmap)))
		return ERR_PTR(-ENOENT);

	void *old = p->ary[n];
	rcu_assign_pointer(p->ary[n], (idr_layer *)ptr);
	return old;
}

void idr_remove(struct idr *idp, int id)
{
	id &= MAX_ID_MASK;
	// An id beyond the tree would otherwise alias the one its low digits name.
	if (!idr_id_in_tree(idp, id)) {
		idr_remove_warning(id);
		return;
	}
	sub_remove(idp, (idp->layers - 1) * IDR_BITS, id);

	idr_layer *top = idp->top;
	if (top && top->count == 1 && idp->layers > 1 && top->ary[0]) {
		// A single child at the leftmost slot: it can be the top.
		rcu_assign_pointer(idp->top, top->ary[0]);
		--idp->layers;
		top->bitmap = 0;
		top->count = 0;
		free_layer(top);
	}
	while (idp->id_free_cnt >= IDR_FREE_MAX)
		kmem_cache_free(idr_layer_cache, get_from_free_list(idp));
}
EXPORT_SYMBOL(idr_remove);

void idr_remove_all(struct idr *idp)
{
	idr_layer *top = idp->top;
	rcu_assign_pointer(idp->top, nullptr);
	if (top)
		idr_free_subtree(top);
	idp->layers = 0;
}

void idr_destroy(struct idr *idp)
{
	while (idp->id_free) {
		idr_layer *p = get_from_free_list(idp);
		kmem_cache_free(idr_layer_cache, p);
	}
}

int idr_for_each(struct idr *idp, int (*fn)(int id, void *p, void *data), void *data)
{
	idr_layer *top = rcu_dereference(idp->top);
	if (!top)
		return 0;
	return idr_walk(top, top->layer, 0, 0, [&](int id, void *p) { return fn(id, p, data); });
}

void *idr_get_next(struct idr *idp, int *nextidp)
{
	idr_layer *top = rcu_dereference(idp->top);
	if (!top || *nextidp < 0)
		return nullptr;
	void *found = nullptr;
	idr_walk(top, top->layer, 0, *nextidp, [&](int id, void *p) {
		*nextidp = id;
		found = p;
		return 1;
	});
	return found;
}

void ida_init(struct ida *ida)
{
	idr_init(&ida->idr);
	ida->free_bitmap = nullptr;
}

int ida_pre_get(struct ida *ida, gfp_t gfp_mask)
{
	if (!idr_pre_get(&ida->idr, gfp_mask))
		return 0;
	if (!ida->free_bitmap) {
		auto *bitmap = (ida_bitmap *)kmalloc(sizeof(ida_bitmap), gfp_mask);
		if (!bitmap)
			return 0;
		free_bitmap(ida, bitmap);
	}
	return 1;
}

int ida_get_new_above(struct ida *ida, int starting_id, int *p_id)
{
	idr_layer *pa[MAX_LEVEL];
	const int bits = (int)IDA_BITMAP_BITS;
	int idr_id = starting_id / bits;
	int offset = starting_id % bits;

	if (starting_id < 0)
		return -ENOSPC;
restart:
	int t = idr_get_empty_slot(&ida->idr, idr_id, pa);
	if (t < 0)
		return idr_rc_to_errno(t);
	if ((long long)t * bits >= (long long)MAX_ID_BIT)
		return -ENOSPC;
	if (t != idr_id)
		offset = 0;
	idr_id = t;

	auto *bitmap = (ida_bitmap *)pa[0]->ary[idr_id & IDR_MASK];
	if (!bitmap) {
		unsigned long flags;
		spin_lock_irqsave(&ida->idr.lock, flags);
		bitmap = ida->free_bitmap;
		ida->free_bitmap = nullptr;
		spin_unlock_irqrestore(&ida->idr.lock, flags);
		if (!bitmap)
			return -EAGAIN;
		bitmap->nr_busy = 0;
		for (unsigned long &w : bitmap->bitmap)
			w = 0;
		rcu_assign_pointer(pa[0]->ary[idr_id & IDR_MASK], (idr_layer *)bitmap);
		pa[0]->count++;
	}

	int bit = (int)find_next_zero_bit(bitmap->bitmap, IDA_BITMAP_BITS, offset);
	if (bit == bits) {
		idr_id++;
		offset = 0;
		goto restart;
	}

	long long id = (long long)idr_id * bits + bit;
	if (id >= (long long)MAX_ID_BIT)
		return -ENOSPC;

	__set_bit(bit, bitmap->bitmap);
	if (++bitmap->nr_busy == bits)
		idr_mark_full(pa, idr_id);
	*p_id = (int)id;

	// Each leaf covers nearly a thousand ids: give spare layers back one at a time.
	if (ida->idr.id_free_cnt || ida->free_bitmap) {
		idr_layer *p = get_from_free_list(&ida->idr);
		if (p)
			kmem_cache_free(idr_layer_cache, p);
	}
	return 0;
}

int ida_get_new(struct ida *ida, int *p_id)
{
	return ida_get_new_above(ida, 0, p_id);
}

void ida_remove(struct ida *ida, int id)
{
	const int bits = (int)IDA_BITMAP_BITS;
	int idr_id = id / bits;
	int offset = id % bits;
	idr_layer *p = ida->idr.top;
	int shift = (ida->idr.layers - 1) * IDR_BITS;
	ida_bitmap *bitmap;
	int n;

	if (id < 0 || !idr_id_in_tree(&ida->idr, idr_id))
		goto err;

	// Clear the full bits on the way down to the leaf.
	while (shift > 0 && p) {
		n = (idr_id >> shift) & IDR_MASK;
		__clear_bit(n, &p->bitmap);
		p = p->ary[n];
		shift -= IDR_BITS;
	}
	if (!p)
		goto err;

	n = idr_id & IDR_MASK;
	__clear_bit(n, &p->bitmap);
	bitmap = (ida_bitmap *)p->ary[n];
	if (!bitmap || !test_bit(offset, bitmap->bitmap))
		goto err;

	__clear_bit(offset, bitmap->bitmap);
	if (--bitmap->nr_busy == 0) {
		__set_bit(n, &p->bitmap);  // idr_remove expects the slot marked in use
		idr_remove(&ida->idr, idr_id);
		free_bitmap(ida, bitmap);
	}
	return;

err:
	printk(KERN_WARNING "ida_remove called for id=%d which is not allocated.\n", id);
}

void ida_destroy(struct ida *ida)
{
	idr_destroy(&ida->idr);
	kfree(ida->free_bitmap);
}

}
