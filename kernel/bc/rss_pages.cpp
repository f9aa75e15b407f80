// Page beancounters: a resident page mapped by address spaces of several beancounters is
// split between them in shares of 1/2^k, which always add up to one page. Each beancounter
// holds one share per page however many of its address spaces map it.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

extern "C" {
DEFINE_SPINLOCK(pb_lock);
page_beancounter **pb_hash_table;
unsigned long pb_hash_mask;
kmem_cache *pb_cachep;
}

namespace {
// A whole page in held-page units; a record with exponent k holds PB_PAGE >> k.
constexpr u64 PB_PAGE = 0x1000000;
constexpr unsigned long PB_COUNT_MASK = 0xffffff;
constexpr unsigned PB_SHIFT_BITS = 24;

unsigned pb_shift(const page_beancounter *p) { return p->refcount >> PB_SHIFT_BITS; }
unsigned long pb_count(const page_beancounter *p) { return p->refcount & PB_COUNT_MASK; }
void pb_set(page_beancounter *p, unsigned shift, unsigned long count)
{
	p->refcount = ((unsigned long)shift << PB_SHIFT_BITS) | (count & PB_COUNT_MASK);
}

// The head record of the page, or none. The slot is shared with the kernel-page charge (a
// page still charged that way carries no records) and with a dirty page's I/O context.
page_beancounter *pb_head(page *pg)
{
	page_beancounter *h = *page_pblist(pg);
	return h && h->pb_magic == PB_MAGIC ? h : nullptr;
}

page_beancounter *next_pb(page_beancounter *p) { return list_entry(p->page_list.next, page_beancounter, page_list); }
page_beancounter *prev_pb(page_beancounter *p) { return list_entry(p->page_list.prev, page_beancounter, page_list); }

page_beancounter **pb_slot(page *pg, user_beancounter *ub)
{
	return &pb_hash_table[(page_to_pfn(pg) ^ ub->ub_cookie) & pb_hash_mask];
}

page_beancounter *pb_lookup(page *pg, user_beancounter *ub)
{
	for (page_beancounter *p = *pb_slot(pg, ub); p; p = p->next_hash)
		if (p->page == pg && p->ub == ub)
			return p;
	return nullptr;
}

void set_held_pages_chain(user_beancounter *ub, u64 units, bool add)
{
	for (; ub; ub = ub->parent) {
		unsigned long flags;
		spin_lock_irqsave(&ub->ub_lock, flags);
		if (add)
			ub->ppriv.ubp_held_pages += units;
		else
			ub->ppriv.ubp_held_pages -= units;
		set_held_pages(ub);
		spin_unlock_irqrestore(&ub->ub_lock, flags);
	}
}
void inc_held_pages(user_beancounter *ub, u64 units) { set_held_pages_chain(ub, units, true); }
void dec_held_pages(user_beancounter *ub, u64 units) { set_held_pages_chain(ub, units, false); }

void pbcs_add(user_beancounter *ub, long delta)
{
	for (; ub; ub = ub->parent)
		ub->ppriv.ubp_pbcs += delta;
}

// Takes the first record of the caller's list for (pg, ub), halving a share of the page if
// it already has holders. pb_lock held.
void pb_add_share(page *pg, user_beancounter *ub, page_beancounter **list)
{
	page_beancounter *p = *list;
	*list = p->next_hash;
	p->page = pg;
	p->ub = get_beancounter(ub);
	page_beancounter **slot = pb_slot(pg, ub);
	p->next_hash = *slot;
	*slot = p;
	pbcs_add(ub, 1);

	page_beancounter *h = *page_pblist(pg);
	if (!h) {
		INIT_LIST_HEAD(&p->page_list);
		*page_pblist(pg) = p;
		pb_set(p, 0, 1);
		inc_held_pages(ub, PB_PAGE);
		return;
	}
	BUG_ON(h->pb_magic != PB_MAGIC);
	// The head gives half its share to the newcomer; both go to the tail of the order, so
	// the next newcomer halves the next-largest share.
	page_beancounter *head = next_pb(h);
	*page_pblist(pg) = head;
	unsigned shift = pb_shift(h) + 1;
	pb_set(h, shift, pb_count(h));
	dec_held_pages(h->ub, PB_PAGE >> shift);
	list_add_tail(&p->page_list, &head->page_list);
	pb_set(p, shift, 1);
	inc_held_pages(ub, PB_PAGE >> shift);
}

// Gives the share of p back to the other holders of its page. pb_lock held.
void pb_remove_share(page *pg, page_beancounter *p)
{
	page_beancounter **link = pb_slot(pg, p->ub);
	while (*link != p)
		link = &(*link)->next_hash;
	*link = p->next_hash;
	unsigned shift = pb_shift(p);
	dec_held_pages(p->ub, PB_PAGE >> shift);

	if (*page_pblist(pg) == p) {
		if (list_empty(&p->page_list)) {
			*page_pblist(pg) = nullptr;
			pbcs_add(p->ub, -1);
			return;
		}
		*page_pblist(pg) = next_pb(p);
	}
	list_del(&p->page_list);

	// The tail's share doubles; when p held twice the tail's old share, the record before
	// it doubles too.
	page_beancounter *t = prev_pb(*page_pblist(pg));
	*page_pblist(pg) = t;
	unsigned old = pb_shift(t);
	u64 units = PB_PAGE >> old;
	pb_set(t, old - 1, pb_count(t));
	inc_held_pages(t->ub, units);
	if (shift < old) {
		t = prev_pb(t);
		*page_pblist(pg) = t;
		pb_set(t, pb_shift(t) - 1, pb_count(t));
		inc_held_pages(t->ub, units);
	}
	pbcs_add(p->ub, -1);
}

// Pages of shared-memory files are counted by the shared-memory charges instead.
bool pb_page_skipped(page *pg) { return !PageAnon(pg) && PageSwapBacked(pg); }

// Maps one more of pg for ub: a further mapping of a held page only counts. pb_lock held.
void pb_ref_locked(page *pg, user_beancounter *ub, page_beancounter **list)
{
	if (page_beancounter *p = pb_lookup(pg, ub)) {
		pb_set(p, pb_shift(p), pb_count(p) + 1);
		return;
	}
	// Without a record the page stays unaccounted for ub, and so does its unmapping.
	if (WARN_ON_ONCE(!*list || *list == PB_DUP_SAME_UB))
		return;
	pb_add_share(pg, ub, list);
}
}  // namespace

extern "C" {
int pb_alloc(page_beancounter **pbc)
{
	page_beancounter *p = static_cast<page_beancounter *>(kmem_cache_alloc(pb_cachep, GFP_KERNEL));
	if (p) {
		p->next_hash = nullptr;
		p->pb_magic = PB_MAGIC;
	}
	*pbc = p;
	return p == nullptr;
}

void pb_free(page_beancounter **pbc)
{
	if (*pbc) {
		kmem_cache_free(pb_cachep, *pbc);
		*pbc = nullptr;
	}
}

void pb_free_list(page_beancounter **list)
{
	if (*list == PB_DUP_SAME_UB)
		return;
	while (page_beancounter *p = *list) {
		*list = p->next_hash;
		kmem_cache_free(pb_cachep, p);
	}
}

int pb_alloc_list(page_beancounter **list, int num)
{
	if (*list == PB_DUP_SAME_UB)
		*list = nullptr;
	for (page_beancounter *p = *list; p && num > 0; p = p->next_hash)
		num--;
	for (; num > 0; num--) {
		page_beancounter *p;
		if (pb_alloc(&p)) {
			pb_free_list(list);
			return -ENOMEM;
		}
		p->next_hash = *list;
		*list = p;
	}
	return 0;
}

int pb_alloc_all(page_beancounter **list)
{
	int n = 0;
	rcu_read_lock();
	for (list_head *l = ub_list_head.next; l != &ub_list_head; l = l->next)
		n++;
	rcu_read_unlock();
	return pb_alloc_list(list, n);
}

void pb_add_ref(page *pg, mm_struct *mm, page_beancounter **list)
{
	user_beancounter *ub = mm->mm_ub;
	if (!ub || pb_page_skipped(pg))
		return;
	spin_lock(&pb_lock);
	// A slot still holding a kernel-memory charge has no room for shares.
	if (WARN_ON_ONCE(*page_pblist(pg) && !pb_head(pg))) {
		spin_unlock(&pb_lock);
		return;
	}
	pb_ref_locked(pg, ub, list);
	spin_unlock(&pb_lock);
}

void pb_dup_ref(page *pg, mm_struct *mm, page_beancounter **list)
{
	user_beancounter *ub = mm->mm_ub;
	if (!ub || pb_page_skipped(pg))
		return;
	spin_lock(&pb_lock);
	if (!pb_head(pg)) {
		spin_unlock(&pb_lock);
		return;
	}
	if (*list == PB_DUP_SAME_UB) {
		page_beancounter *p = pb_lookup(pg, ub);
		if (!WARN_ON(!p))
			pb_set(p, pb_shift(p), pb_count(p) + 1);
	} else {
		pb_ref_locked(pg, ub, list);
	}
	spin_unlock(&pb_lock);
}

void pb_remove_ref(page *pg, mm_struct *mm)
{
	user_beancounter *ub = mm->mm_ub;
	if (!ub || pb_page_skipped(pg))
		return;
	spin_lock(&pb_lock);
	page_beancounter *p = pb_lookup(pg, ub);
	if (!p || pb_count(p) == 0) {
		spin_unlock(&pb_lock);
		return;
	}
	pb_set(p, pb_shift(p), pb_count(p) - 1);
	if (pb_count(p)) {
		spin_unlock(&pb_lock);
		return;
	}
	pb_remove_share(pg, p);
	spin_unlock(&pb_lock);
	put_beancounter(p->ub);
	kmem_cache_free(pb_cachep, p);
}

user_beancounter *pb_grab_page_ub(page *pg)
{
	user_beancounter *ub = nullptr;
	spin_lock(&pb_lock);
	if (page_beancounter *h = pb_head(pg))
		ub = get_beancounter(h->ub);
	spin_unlock(&pb_lock);
	return ub ? ub : static_cast<user_beancounter *>(ERR_PTR(-EINVAL));
}
}
