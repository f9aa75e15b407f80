// SLUB: caches of equally sized objects carved from page blocks. Each CPU allocates from its
// own slab without locks; slabs with free objects wait on one partial list per cache; every
// slab is described by its first page alone. Also the kmalloc size classes with their
// container-charged twins and cache creation with merging. The debugging checks are in
// slub_debug.cpp.
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <quorv/beancounter.h>
#include <quorv/bitmap.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>
#include <trace/kmem.h>

#include "slub_internal.h"

namespace {
constexpr int DEFAULT_MAX_ORDER = 3;
// These two bound the number of empty or partly used slabs a cache keeps before unfreeze_slab
// gives an empty one back; set_min_partial clamps to them.
constexpr int MIN_PARTIAL = 5;
constexpr int MAX_PARTIAL = 10;
constexpr int CPU_RECORDS_PER_CPU = 100;
constexpr int DEFAULT_CACHE_LINE = 64;  // until the processor reports its own

// Every debugging flag, and the set "slub_debug" turns on by default.
constexpr unsigned long SLUB_DEBUG_FLAGS = SLAB_DEBUG_FREE | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER |
					   SLAB_TRACE;
// The debugging flags that make calculate_sizes enlarge a slot. SLAB_DEBUG_FREE and SLAB_TRACE add
// no bytes, so kmem_cache_open leaves them set when it strips these to bring the slab order down.
constexpr unsigned long DEBUG_METADATA_FLAGS = SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER;

// Page requests keep only the caller's reclaim and placement constraints.
constexpr gfp_t GFP_SLAB_BUG_MASK = GFP_HIGHMEM | GFP_DMA32 | ~GFP_BITS_MASK;
static_assert(GFP_RECLAIM_MASK == 0x11ef0 && GFP_CONSTRAINT_MASK == 0x60000);

// The fallback matters for callers that run before the processor has filled in its alignment,
// since calculate_alignment and the CPU records are sized from this value.
int cache_line_size()
{
	return boot_cpu_data.x86_cache_alignment > 0 ? boot_cpu_data.x86_cache_alignment : DEFAULT_CACHE_LINE;
}

inline int oo_order(kmem_cache_order_objects x) { return (int)(x.x >> 16); }
inline int oo_objects(kmem_cache_order_objects x) { return (int)(x.x & 0xffff); }
// Packs a slab order and its object count into one word, so that both are read and replaced
// together. With 4096-byte pages, order 2 and size 700 give 16384 / 700 = 23 objects, stored as
// 0x20017. The count must stay below 65536 or it would run into the order bits.
inline kmem_cache_order_objects oo_make(int order, unsigned long size)
{
	return kmem_cache_order_objects{((unsigned long)order << 16) | ((PAGE_SIZE << order) / size)};
}

inline kmem_cache_cpu *get_cpu_slab(kmem_cache *s, int cpu) { return s->cpu_slab[cpu]; }

// The slab lock: a bit spin lock in the flags of the slab's first page.
}  // namespace

extern "C" {
// Protects the slab's freelist, inuse count and frozen bit. An interrupt handler may free an
// object of the same slab, so the lock has to be taken with interrupts off, or the handler would
// spin on a lock its own CPU holds. The usual order is slab lock first, then list_lock.
void slab_lock(page *pg)
{
	while (test_and_set_bit_lock(PG_locked, &pg->flags))
		__asm__ __volatile__("rep; nop" : : : "memory");
}
// The unlock variant of the bit clear has release ordering, so the next holder sees the freelist
// and inuse written under the lock.
void slab_unlock(page *pg) { clear_bit_unlock(PG_locked, &pg->flags); }
bool slab_trylock(page *pg) { return !test_and_set_bit_lock(PG_locked, &pg->flags); }
}  // extern "C"

namespace {

// Slab pages.

page *allocate_slab(kmem_cache *s, gfp_t flags, int node)
{
	// Copied once, so that the order requested and the object count recorded below come from the
	// same value.
	kmem_cache_order_objects oo = s->oo;
	flags |= s->allocflags;

	// A large slab is a luxury: no retries and no warning before falling back.
	page *pg = alloc_pages((flags | GFP_NOWARN | GFP_NORETRY) & ~GFP_NOFAIL, oo_order(oo));
	if (unlikely(!pg)) {
		oo = s->min;
		pg = alloc_pages(flags, oo_order(oo));
		if (!pg)
			return nullptr;
	}
	// The count has to match the order that was really obtained; the rest of the code trusts
	// pg->objects and not s->oo.
	pg->objects = oo_objects(oo);
	return pg;
}

// Sign is 1 for a new slab and -1 for a freed one; an order 2 slab moves the zone counter by 4
// pages. It reads the order from the page, so it must run while the block is still intact.
void account_slab(kmem_cache *s, page *pg, int sign)
{
	int pages = sign * (1 << compound_order(pg));
	mod_zone_page_state(page_zone(pg),
			    (s->flags & SLAB_RECLAIM_ACCOUNT) ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE, pages);
}

void setup_object(kmem_cache *s, void *object)
{
	setup_object_debug(s, object);
	if (unlikely(s->ctor))
		s->ctor(object);
}

// Builds a slab whose objects are all free and chained in address order. The result is neither
// locked, frozen nor on a list, so until the caller installs it no other CPU can find it. It may
// sleep if the flags allow it.
page *new_slab(kmem_cache *s, gfp_t flags, int node)
{
	BUG_ON(flags & GFP_SLAB_BUG_MASK);

	page *pg = allocate_slab(s, flags & (GFP_RECLAIM_MASK | GFP_CONSTRAINT_MASK), node);
	if (!pg)
		return nullptr;

	// Charged caches keep one beancounter pointer per object beside the slab, zeroed, and
	// ub_slab_ptr indexes it by slot number. The array comes from kmalloc without GFP_UBC, hence
	// from an uncharged cache, which ends the recursion.
	if (s->flags & SLAB_UBC) {
		BUG_ON(pg->bc.slub_ubs);
		pg->bc.slub_ubs = (user_beancounter **)kzalloc(pg->objects * sizeof(user_beancounter *),
							       flags & ~GFP_UBC);
		if (!pg->bc.slub_ubs) {
			// The object count shares its word with the map count, which a freed page
			// must have cleared.
			reset_page_mapcount(pg);
			__free_pages(pg, compound_order(pg));
			return nullptr;
		}
	}
	account_slab(s, pg, 1);
	__atomic_add_fetch(&s->grown.counter, 1, __ATOMIC_RELAXED);

	kmem_cache_node *n = get_node(s);
	__atomic_add_fetch(&n->nr_slabs.counter, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&n->total_objects.counter, pg->objects, __ATOMIC_RELAXED);
	// kfree, ksize and rcu_free_slab find the cache through this pointer, and PageSlab is what
	// tells them that the page belongs to a slab at all.
	pg->slab = s;
	__SetPageSlab(pg);
	if (s->flags & SLUB_DEBUG_FLAGS)
		__SetPageSlubDebug(pg);

	char *start = (char *)page_address(pg);
	if (unlikely(s->flags & SLAB_POISON))
		memset(start, POISON_INUSE, PAGE_SIZE << compound_order(pg));

	char *last = start;
	char *p;
	// The walk starts at the second slot and links each slot to the one after it. Three objects of
	// 64 bytes give 0 -> 64 -> 128, and the last is ended with null after the loop. With a single
	// object the loop body does not run.
	for_each_object(p, s, start + s->size, pg->objects - 1) {
		// Set up before the link is written: the free pointer may lie inside the object, where the
		// constructor or the debugging setup could overwrite it.
		setup_object(s, last);
		set_freepointer(s, last, p);
		last = p;
	}
	setup_object(s, last);
	set_freepointer(s, last, nullptr);

	pg->freelist = start;
	pg->inuse = 0;
	return pg;
}

// Returns the pages of an empty slab to the page allocator. The slab must be off every list and no
// CPU may own it, since no lock is taken here.
void __free_slab(kmem_cache *s, page *pg)
{
	unsigned int order = compound_order(pg);

	if (unlikely(PageSlubDebug(pg))) {
		char *start = (char *)page_address(pg);
		char *p;
		slab_pad_check(s, pg);
		// Needs pg->objects, so it has to come before the map count reset below, which overwrites
		// the same word.
		for_each_object(p, s, start, pg->objects)
			check_object(s, pg, p, false);
		__ClearPageSlubDebug(pg);
	}
	account_slab(s, pg, -1);
	__ClearPageSlab(pg);
	pg->_mapcount.counter = -1;
	if (pg->bc.slub_ubs) {
		BUG_ON(!(s->flags & SLAB_UBC));
		kfree(pg->bc.slub_ubs);
		pg->bc.slub_ubs = nullptr;
	}
	// Reclaim cannot see slab pages being freed by itself, so a task that is reclaiming gets them
	// credited here, 1 << order pages at a time.
	if (current->reclaim_state)
		current->reclaim_state->reclaimed_slab += 1UL << order;
	__free_pages(pg, order);
}

// Runs after the grace period. It reads pg->slab, so the cache descriptor has to outlive every
// pending callback; kmem_cache_destroy waits for them with rcu_barrier.
void rcu_free_slab(rcu_head *h)
{
	page *pg = container_of((list_head *)h, page, lru);
	__free_slab(pg->slab, pg);
}

// Takes an empty slab out of the node's counts and frees it, at once or after a grace period. The
// caller must already have unlinked it, as the RCU case reuses pg->lru.
void discard_slab(kmem_cache *s, page *pg)
{
	kmem_cache_node *n = get_node(s);
	__atomic_sub_fetch(&n->nr_slabs.counter, 1, __ATOMIC_RELAXED);
	// Subtracted before the slab is freed, because __free_slab destroys the object count.
	__atomic_sub_fetch(&n->total_objects.counter, pg->objects, __ATOMIC_RELAXED);
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU)) {
		// Objects may still be looked at: the page's list link carries the callback.
		static_assert(sizeof(rcu_head) <= sizeof(list_head));
		call_rcu((rcu_head *)&pg->lru, rcu_free_slab);
	} else {
		__free_slab(s, pg);
	}
	__atomic_sub_fetch(&s->grown.counter, 1, __ATOMIC_RELAXED);
}

// Partial lists.

void add_partial(kmem_cache_node *n, page *pg, bool tail)
{
	spin_lock(&n->list_lock);
	n->nr_partial++;
	if (tail)
		list_add_tail(&pg->lru, &n->partial);
	else
		list_add(&pg->lru, &n->partial);
	spin_unlock(&n->list_lock);
}

void remove_partial(kmem_cache *s, page *pg)
{
	kmem_cache_node *n = get_node(s);
	spin_lock(&n->list_lock);
	list_del(&pg->lru);
	n->nr_partial--;
	spin_unlock(&n->list_lock);
}

// Takes a partial slab for a CPU: locked, off the list and frozen. list_lock is held.
bool lock_and_freeze_slab(kmem_cache_node *n, page *pg)
{
	// Only a try: the free path takes list_lock while it holds a slab lock, so waiting for a slab
	// lock under list_lock could deadlock. A busy slab is just passed over.
	if (!slab_trylock(pg))
		return false;
	list_del(&pg->lru);
	n->nr_partial--;
	// Frozen means that a CPU owns the slab and it is on no list. __slab_free then returns objects
	// to it without touching the lists.
	__SetPageSlubFrozen(pg);
	return true;
}

// Returns the first slab whose lock is free, still locked and frozen, or null when the list is
// empty or every slab on it is busy. The caller then goes to the page allocator.
page *get_partial(kmem_cache *s)
{
	kmem_cache_node *n = get_node(s);
	// A lockless peek: an empty list is not worth the lock.
	if (!ACCESS_ONCE(n->nr_partial))
		return nullptr;
	page *found = nullptr;
	spin_lock(&n->list_lock);
	for (page *pg : list_entries(&n->partial, &page::lru)) {
		if (lock_and_freeze_slab(n, pg)) {
			found = pg;
			break;
		}
	}
	spin_unlock(&n->list_lock);
	return found;
}

// A CPU slab goes back to the lists (or away, when empty and enough are kept). Locked by the
// caller; unlocked here.
void unfreeze_slab(kmem_cache *s, page *pg, bool tail)
{
	kmem_cache_node *n = get_node(s);
	// Cleared under the slab lock, so a free that gets the lock next sees a slab that is already
	// back on its list or known to be full.
	__ClearPageSlubFrozen(pg);
	// Objects are in use: with free ones left the slab goes on the partial list, and a full one
	// stays on no list unless user tracking wants full slabs recorded. The next free of a full
	// slab puts it back through __slab_free.
	if (pg->inuse) {
		if (pg->freelist)
			add_partial(n, pg, tail);
		else if (PageSlubDebug(pg) && (s->flags & SLAB_STORE_USER))
			add_full(n, pg);
		slab_unlock(pg);
	} else if (n->nr_partial < s->min_partial) {
		// Kept, so that alternating allocations and frees do not reach the page allocator.
		add_partial(n, pg, true);
		slab_unlock(pg);
	} else {
		// Unlocked before the pages go away. Nobody else can reach it now: it has no objects in
		// use, is on no list and belongs to no CPU.
		slab_unlock(pg);
		discard_slab(s, pg);
	}
}

// Gives the CPU's private chain back to its slab and releases the slab.
void deactivate_slab(kmem_cache *s, kmem_cache_cpu *c)
{
	page *pg = c->page;
	bool tail = true;

	while (unlikely(c->freelist)) {
		// The slab holds cache-hot objects now: it goes to the head of the list.
		tail = false;
		// Pops one object from the CPU chain and pushes it on the slab's own freelist. The slab
		// counted the whole chain as in use when the CPU took it, so a 16-object slab with 3 left
		// on the chain goes from 16 to 13 in use.
		void **object = c->freelist;
		c->freelist = (void **)object[c->offset];
		object[c->offset] = pg->freelist;
		pg->freelist = object;
		pg->inuse--;
	}
	c->page = nullptr;
	unfreeze_slab(s, pg, tail);
}

void flush_slab(kmem_cache *s, kmem_cache_cpu *c)
{
	slab_lock(c->page);
	deactivate_slab(s, c);
}

// Called on each CPU with interrupts off, so every CPU empties its own record and none touches
// another's private chain. A CPU may have no record for the cache, hence the null test.
void flush_cpu_slab(void *d)
{
	kmem_cache *s = (kmem_cache *)d;
	kmem_cache_cpu *c = get_cpu_slab(s, smp_processor_id());
	if (c && c->page)
		flush_slab(s, c);
}

}  // namespace

extern "C" {
void flush_all(kmem_cache *s)
{
	on_each_cpu(flush_cpu_slab, s, 1);
}

// Sums get_count over the partial slabs. Interrupts are saved because, unlike the allocation and
// free paths, a caller may have them on, and list_lock is also taken by frees in interrupt
// handlers.
unsigned long count_partial(kmem_cache_node *n, int (*get_count)(page *))
{
	unsigned long flags, x = 0;
	spin_lock_irqsave(&n->list_lock, flags);
	for (page *pg : list_entries(&n->partial, &page::lru))
		x += get_count(pg);
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

int count_free(page *pg) { return pg->objects - pg->inuse; }
}  // extern "C"

namespace {

void slab_out_of_memory(kmem_cache *s, gfp_t gfpflags, int nid)
{
	printk(KERN_WARNING "SLUB: Unable to allocate memory on node %d (gfp=0x%x)\n", nid, gfpflags);
	printk(KERN_WARNING "  cache: %s, object size: %d, buffer size: %d, default order: %d, min order: %d\n",
	       s->name, s->objsize, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > (int)get_order(s->objsize))
		printk(KERN_WARNING "  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);
	kmem_cache_node *n = get_node(s);
	long nr_slabs = __atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED);
	long nr_objs = __atomic_load_n(&n->total_objects.counter, __ATOMIC_RELAXED);
	long nr_free = count_partial(n, count_free);
	printk(KERN_WARNING "  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, nr_slabs, nr_objs, nr_free);
}

// The allocation slow path, with interrupts disabled: refill the CPU from its slab, a
// partial slab or a new one.
void *__slab_alloc(kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr, kmem_cache_cpu *c)
{
	void **object;
	page *new_page;

	// Clearing is left to slab_alloc, which does it once for the object; zeroing whole pages here
	// would be wasted and would wipe nothing the caller relies on.
	gfpflags &= ~GFP_ZERO;

	if (!c->page)
		goto new_slab;
	slab_lock(c->page);

load_freelist:
	// Objects freed by other CPUs land on the slab's own freelist, so a slab whose CPU chain has
	// run dry may still have some.
	object = (void **)c->page->freelist;
	if (unlikely(!object))
		goto another_slab;
	if (unlikely(PageSlubDebug(c->page)))
		goto debug;

	// The whole chain moves to the CPU.
	c->freelist = (void **)object[c->offset];
	// All objects count as in use while the CPU holds the chain, so the private pops and pushes
	// need not touch the slab or its lock.
	c->page->inuse = c->page->objects;
	c->page->freelist = nullptr;
	c->node = 0;
unlock_out:
	slab_unlock(c->page);
	return object;

another_slab:
	deactivate_slab(s, c);

new_slab:
	new_page = get_partial(s);
	if (new_page) {
		c->page = new_page;
		goto load_freelist;
	}

	// The page allocator may sleep only with interrupts on. No slab lock is held at this point, so
	// nothing is left exposed while they are enabled.
	if (gfpflags & GFP_WAIT)
		local_irq_enable();
	new_page = new_slab(s, gfpflags, node);
	if (gfpflags & GFP_WAIT)
		local_irq_disable();

	if (new_page) {
		// The task may have moved: the slab goes to the CPU it runs on now.
		c = get_cpu_slab(s, smp_processor_id());
		// While interrupts were on, another allocation may have given this CPU a slab. It is
		// flushed back to the lists first, or overwriting c->page would lose it.
		if (c->page)
			flush_slab(s, c);
		slab_lock(new_page);
		__SetPageSlubFrozen(new_page);
		c->page = new_page;
		goto load_freelist;
	}
	if (!(gfpflags & GFP_NOWARN) && printk_ratelimit())
		slab_out_of_memory(s, gfpflags, node);
	return nullptr;

debug:
	if (!alloc_debug_processing(s, c->page, object, addr))
		goto another_slab;
	// Slabs with debugging hand out one object at a time, and the CPU chain stays empty.
	c->page->inuse++;
	c->page->freelist = get_freepointer(s, object);
	// A negative node makes slab_free skip its fast path, so frees to this slab go through the
	// checks too, just as the empty chain sends allocations here.
	c->node = -1;
	goto unlock_out;
}

// The fast path pops the CPU chain without any lock: disabling interrupts is enough, since only
// this CPU uses its record. An empty chain leads to __slab_alloc.
__always_inline void *slab_alloc(kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr)
{
	void **object;
	unsigned long flags;

	// Early in boot the allowed mask holds back flags such as GFP_WAIT, which could otherwise
	// sleep or enable interrupts too soon.
	gfpflags &= gfp_allowed_mask;
	if (gfpflags & GFP_WAIT)
		_cond_resched();

	local_irq_save(flags);
	kmem_cache_cpu *c = get_cpu_slab(s, smp_processor_id());
	// Read now because the task may have moved to another CPU by the time the object is cleared,
	// and c would then be another CPU's record.
	unsigned int objsize = c->objsize;
	if (unlikely(!c->freelist)) {
		object = (void **)__slab_alloc(s, gfpflags, node, addr, c);
	} else {
		object = c->freelist;
		// The offset is in words, not bytes: init_kmem_cache_cpu has divided it by the pointer
		// size.
		c->freelist = (void **)object[c->offset];
	}
	// Caches marked SLAB_NO_CHARGE, such as the charged kmalloc twins, are charged only when the
	// request itself carries GFP_UBC; other SLAB_UBC caches are charged for each object.
	if (unlikely(s->flags & SLAB_UBC) && object &&
	    (!(s->flags & SLAB_NO_CHARGE) || (gfpflags & GFP_UBC))) {
		if (ub_slab_charge(s, object, gfpflags)) {
			kmem_cache_free(s, object);
			object = nullptr;
		}
	}
	local_irq_restore(flags);

	if (unlikely(gfpflags & GFP_ZERO) && object)
		memset(object, 0, objsize);
	return object;
}

// The free slow path: the object goes back to its slab, which may change lists.
void __slab_free(kmem_cache *s, page *pg, void *x, unsigned long addr, unsigned int offset)
{
	void *prior;
	void **object = (void **)x;

	slab_lock(pg);
	if (unlikely(PageSlubDebug(pg)))
		goto debug;

checks_ok:
	// Pushes the object and remembers the old head. A null prior means that the slab was full,
	// which the tests below use to tell which list it is on.
	prior = object[offset] = pg->freelist;
	pg->freelist = object;
	pg->inuse--;

	// A CPU owns this slab, so it is on no list and must stay, even if it has just become empty;
	// unfreeze_slab decides later.
	if (unlikely(PageSlubFrozen(pg)))
		goto out_unlock;
	if (unlikely(!pg->inuse))
		goto slab_empty;
	// A full slab (on no list) has free objects again.
	if (unlikely(!prior))
		add_partial(get_node(s), pg, true);

out_unlock:
	slab_unlock(pg);
	return;

slab_empty:
	// Only a slab that already had free objects is on the partial list. One that holds a single
	// object goes straight from full to empty, with prior null, and there is nothing to unlink.
	if (prior)
		remove_partial(s, pg);
	slab_unlock(pg);
	discard_slab(s, pg);
	return;

debug:
	if (!free_debug_processing(s, pg, x, addr))
		goto out_unlock;
	goto checks_ok;
}

__always_inline void slab_free(kmem_cache *s, page *pg, void *x, unsigned long addr)
{
	void **object = (void **)x;
	unsigned long flags;

	local_irq_save(flags);
	kmem_cache_cpu *c = get_cpu_slab(s, smp_processor_id());
	if (unlikely(s->flags & SLAB_UBC))
		ub_slab_uncharge(s, x);
	// The fast path applies when the object belongs to the slab this CPU is allocating from and
	// that slab is not under debugging. The slab's inuse is left alone, as chained objects still
	// count as used.
	if (likely(pg == c->page && c->node >= 0)) {
		object[c->offset] = c->freelist;
		c->freelist = object;
	} else {
		__slab_free(s, pg, x, addr, c->offset);
	}
	local_irq_restore(flags);
}

// Slab sizing.

// The smallest order from slub_min_order up to max_order that holds min_objects slots and
// wastes at most 1/fract_leftover of the slab; max_order + 1 when none does.
int slab_order(int size, int min_objects, int max_order, int fract_leftover)
{
	int order;
	// With very small objects or a raised slub_min_order, the slab would hold more objects than
	// allowed, so the order is worked out from the limit instead.
	if ((PAGE_SIZE << slub_min_order) / size > MAX_OBJS_PER_PAGE)
		return get_order(size * MAX_OBJS_PER_PAGE) - 1;

	// Starts at the first order that can hold min_objects. For 16 objects of 700 bytes, 11200
	// bytes need order 2; the rest is 16384 % 700 = 284, within 1/16 of the slab (1024), so 2 is
	// returned.
	for (order = max(slub_min_order, fls(min_objects * size - 1) - PAGE_SHIFT); order <= max_order; order++) {
		unsigned long slab_size = PAGE_SIZE << order;
		if (slab_size < (unsigned long)min_objects * size)
			continue;
		unsigned long rem = slab_size % size;
		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

// Looks for an order with many objects and little waste, relaxing the waste limit from 1/16 over
// 1/8 to 1/4 and then asking for one object less. Failing that, a single object per slab will do,
// first within slub_max_order and then beyond it.
int calculate_order(int size)
{
	int min_objects = slub_min_objects;
	if (!min_objects)
		min_objects = 4 * (fls(nr_cpu_ids) + 1);
	int max_objects = (PAGE_SIZE << slub_max_order) / size;
	// An object larger than the biggest preferred slab gives 0 here, which skips the loop
	// altogether.
	min_objects = min(min_objects, max_objects);

	while (min_objects > 1) {
		for (int fraction = 16; fraction >= 4; fraction /= 2) {
			int order = slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return order;
		}
		min_objects--;
	}

	int order = slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return order;
	order = slab_order(size, 1, MAX_ORDER, 1);
	if (order < MAX_ORDER)
		return order;
	return -ENOSYS;
}

unsigned long calculate_alignment(unsigned long flags, unsigned long align, unsigned long size)
{
	// Small objects share a cache line: the line size is halved while two objects fit in it. With
	// 64-byte lines a 20-byte object is aligned to 32. An explicit larger alignment still wins.
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned long ralign = cache_line_size();
		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	if (align < KMALLOC_MIN_ALIGN)
		align = KMALLOC_MIN_ALIGN;
	return ALIGN(align, sizeof(void *));
}

// Lays the slot out and sizes the slabs; false when not even one object fits.
}  // namespace

extern "C" {
// The slot is the object, red zone padding, the free pointer if it must lie outside, two tracking
// records, a trailing red zone word and alignment padding, in that order. The fields it sets
// decide where the other functions look, so it must not run on a cache whose existing slabs use
// another layout.
bool calculate_sizes(kmem_cache *s, int forced_order)
{
	unsigned long flags = s->flags;
	unsigned long size = ALIGN((unsigned long)s->objsize, sizeof(void *));

	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;

	// At least one byte of red zone after the object.
	if ((flags & SLAB_RED_ZONE) && size == (unsigned long)s->objsize)
		size += sizeof(void *);
	// The free pointer and tracking records start here, so ksize may report no more than this when
	// they are present.
	s->inuse = size;

	// Objects that must keep their contents while free get a word for the free pointer.
	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || s->ctor) {
		// Set only when the pointer moves outside the object. Otherwise the old value stays, which
		// is why kmem_cache_open clears it before a second call.
		s->offset = size;
		size += sizeof(void *);
	}
	if (flags & SLAB_STORE_USER)
		size += 2 * sizeof(track);
	if (flags & SLAB_RED_ZONE)
		size += sizeof(void *);

	unsigned long align = calculate_alignment(flags, s->align, s->objsize);
	s->align = align;
	size = ALIGN(size, align);
	s->size = size;

	int order = forced_order >= 0 ? forced_order : calculate_order(size);
	if (order < 0)
		return false;

	s->allocflags = 0;
	// Blocks of several pages must be compound, so that an address in any of them leads to the
	// first page, which alone describes the slab.
	if (order)
		s->allocflags |= GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= GFP_RECLAIMABLE;

	s->oo = oo_make(order, size);
	s->min = oo_make(get_order(size), size);
	// Only grows: slabs of an earlier, larger order may still exist, and kmem_cache_shrink sizes
	// its buckets from this maximum.
	if (oo_objects(s->oo) > oo_objects(s->max))
		s->max = s->oo;
	return oo_objects(s->oo) != 0;
}

void set_min_partial(kmem_cache *s, unsigned long value)
{
	s->min_partial = clamp_t(unsigned long, value, MIN_PARTIAL, MAX_PARTIAL);
}
}  // extern "C"

namespace {

// CPU records: a static pool per CPU, kmalloc beyond it.

void init_kmem_cache_cpu(kmem_cache *s, kmem_cache_cpu *c)
{
	c->page = nullptr;
	c->freelist = nullptr;
	c->node = 0;
	c->offset = s->offset / sizeof(void *);
	c->objsize = s->objsize;
}

void free_kmem_cache_cpu(kmem_cache_cpu *c, int cpu)
{
	// Pool records go back on the CPU's free chain and others to kfree; the address alone tells
	// them apart. A chained record uses its freelist field as the link.
	kmem_cache_cpu *pool = per_cpu(kmem_cache_cpu, cpu);
	if (c < pool || c >= pool + CPU_RECORDS_PER_CPU) {
		kfree(c);
		return;
	}
	c->freelist = (void **)per_cpu(kmem_cache_cpu_free, cpu);
	per_cpu(kmem_cache_cpu_free, cpu) = c;
}

// The pool comes first because the kmalloc caches need their own records before __kmalloc can
// work.
kmem_cache_cpu *alloc_kmem_cache_cpu(kmem_cache *s, int cpu, gfp_t flags)
{
	kmem_cache_cpu *c = per_cpu(kmem_cache_cpu_free, cpu);
	if (c)
		per_cpu(kmem_cache_cpu_free, cpu) = (kmem_cache_cpu *)c->freelist;
	else
		c = (kmem_cache_cpu *)__kmalloc(ALIGN(sizeof(kmem_cache_cpu), (size_t)cache_line_size()), flags);
	if (c)
		init_kmem_cache_cpu(s, c);
	return c;
}

void free_kmem_cache_cpus(kmem_cache *s)
{
	int cpu;
	for_each_online_cpu(cpu) {
		kmem_cache_cpu *c = get_cpu_slab(s, cpu);
		if (c) {
			s->cpu_slab[cpu] = nullptr;
			free_kmem_cache_cpu(c, cpu);
		}
	}
}

// Gives each online CPU a record, keeping the ones already there. On failure all of the cache's
// records are released, so a caller sees either a full set or none.
bool alloc_kmem_cache_cpus(kmem_cache *s, gfp_t flags)
{
	int cpu;
	for_each_online_cpu(cpu) {
		if (get_cpu_slab(s, cpu))
			continue;
		kmem_cache_cpu *c = alloc_kmem_cache_cpu(s, cpu, flags);
		if (!c) {
			free_kmem_cache_cpus(s);
			return false;
		}
		s->cpu_slab[cpu] = c;
	}
	return true;
}

// Fills a CPU's pool once; record 0 is handed out first.
void init_alloc_cpu_cpu(int cpu)
{
	// A CPU that comes up again must not refill its pool, since records in it may still be chained
	// or in use.
	if (cpumask_test_cpu(cpu, &kmem_cach_cpu_free_init_once))
		return;
	for (int i = CPU_RECORDS_PER_CPU - 1; i >= 0; i--)
		free_kmem_cache_cpu(&per_cpu(kmem_cache_cpu, cpu)[i], cpu);
	cpumask_set_cpu(cpu, &kmem_cach_cpu_free_init_once);
}

void init_kmem_cache_node(kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	n->nr_slabs.counter = 0;
	n->total_objects.counter = 0;
	INIT_LIST_HEAD(&n->full);
}

// Cache life cycle.

}  // namespace

extern "C" {
bool slab_unmergeable(kmem_cache *s)
{
	return slub_nomerge || (s->flags & SLUB_NEVER_MERGE) || s->ctor || s->refcount < 0;
}
}  // extern "C"

namespace {

// Returns an existing cache that can stand in for the requested one, or null. The caller holds
// slub_lock for writing until it has raised the reference count, so the cache cannot be destroyed
// in between.
kmem_cache *find_mergeable(size_t size, size_t align, unsigned long flags, const char *name,
			   void (*ctor)(void *))
{
	if (slub_nomerge || (flags & SLUB_NEVER_MERGE) || ctor)
		return nullptr;

	size = ALIGN(size, sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	// The debugging options for this name count as well, so the flags compared below are those the
	// new cache would really have had.
	flags = kmem_cache_flags(flags, name);

	for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
		if (slab_unmergeable(s))
			continue;
		if (size > (size_t)s->size)
			continue;
		if ((flags & SLUB_MERGE_SAME) != (s->flags & SLUB_MERGE_SAME))
			continue;
		// The slots must keep the requested alignment and waste less than a word.
		if ((s->size & ~(align - 1)) != (size_t)s->size)
			continue;
		// A request rounded up to 104 bytes fits a 104-byte slot, but a 112-byte slot wastes 8 and
		// is refused.
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

// Marks the free objects in a bitmap by walking the freelist; slots left unmarked are still
// allocated and get printed. In 64-byte slots, the object at offset 128 is bit 2. The caller has
// interrupts off, so the bitmap must be allocated without sleeping.
void list_slab_objects(kmem_cache *s, page *pg, const char *text)
{
	char *addr = (char *)page_address(pg);
	unsigned long *map = (unsigned long *)kzalloc(BITS_TO_LONGS(pg->objects) * sizeof(long), GFP_ATOMIC);
	if (!map)
		return;
	slab_err(s, pg, "%s", text);
	slab_lock(pg);
	for (char *p = (char *)pg->freelist; p; p = (char *)get_freepointer(s, p))
		set_bit((p - addr) / s->size, map);
	char *p;
	for_each_object(p, s, addr, pg->objects) {
		if (!test_bit((p - addr) / s->size, map)) {
			printk(KERN_ERR "INFO: Object 0x%p @offset=%tu\n", p, p - addr);
			print_tracking(s, p);
		}
	}
	slab_unlock(pg);
	kfree(map);
}

// Frees the empty partial slabs; reports the others. Nothing must use the cache any more.
bool free_partial(kmem_cache *s, kmem_cache_node *n)
{
	unsigned long flags;
	spin_lock_irqsave(&n->list_lock, flags);
	list_head *pos, *next;
	// The safe walk is needed because discard_slab may release the page that holds the current
	// link.
	list_for_each_safe(pos, next, &n->partial) {
		page *pg = list_entry(pos, page, lru);
		if (!pg->inuse) {
			list_del(&pg->lru);
			n->nr_partial--;
			discard_slab(s, pg);
		} else {
			list_slab_objects(s, pg, "Objects remaining on kmem_cache_close()");
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	// Full slabs are on no partial list, so the slab count is needed to notice objects left in
	// those.
	return n->nr_partial || __atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED);
}

// The cache chain is walked with interrupts off (the SysRq report runs in the keyboard
// interrupt), so every change to it keeps them off too.
void slab_chain_add(kmem_cache *s)
{
	unsigned long flags;
	spin_lock_irqsave(&cache_chain_lock, flags);
	list_add(&s->list, &slab_caches);
	spin_unlock_irqrestore(&cache_chain_lock, flags);
}

void slab_chain_del(kmem_cache *s)
{
	unsigned long flags;
	spin_lock_irqsave(&cache_chain_lock, flags);
	list_del(&s->list);
	spin_unlock_irqrestore(&cache_chain_lock, flags);
}

// Releases all the cache's slabs and CPU records; true when objects are still allocated.
bool kmem_cache_close(kmem_cache *s)
{
	// The flush needs the CPU records, so they are freed after it; it also moves the CPU slabs to
	// the partial list, where free_partial can find them.
	flush_all(s);
	free_kmem_cache_cpus(s);
	return free_partial(s, get_node(s));
}

void create_kmalloc_cache(kmem_cache *s, const char *name, int size, gfp_t gfp_flags)
{
	unsigned long flags = 0;
	if (gfp_flags & GFP_DMA)
		flags = SLAB_CACHE_DMA;
	else if (gfp_flags & GFP_UBC)
		flags = SLAB_UBC | SLAB_NO_CHARGE;

	// The cache keeps the name pointer itself, so the string must last as long as the cache.
	// GFP_UBC selects the charged twin but is not passed on for the cache's own memory.
	if (!kmem_cache_open(s, gfp_flags & ~GFP_UBC, name, size, KMALLOC_MIN_ALIGN, flags, nullptr))
		goto panic;
	slab_chain_add(s);
	if (sysfs_slab_add(s))
		goto panic;
	return;
panic:
	panic("Creation of kmalloc slab %s size=%d failed.\n", name, size);
}

// Creates the DMA cache of a size class on first use. It can return null, which
// kmalloc_with_caller hands on as a failed allocation.
kmem_cache *dma_kmalloc_cache(int index, gfp_t flags)
{
	kmem_cache *s = kmalloc_caches_dma[index];
	if (s)
		return s;

	if (flags & GFP_WAIT)
		down_write(&slub_lock);
	else if (!down_write_trylock(&slub_lock))
		return kmalloc_caches_dma[index];

	// Tested again under the lock, as another task may have created the cache while this one
	// waited.
	if (!kmalloc_caches_dma[index]) {
		int realsize = kmalloc_caches[index].objsize;
		char *text = kasprintf(flags & ~GFP_DMA, "kmalloc_dma-%d", realsize);
		// GFP_DMA is dropped for the descriptor and its name: they need no DMA memory, and asking
		// for it could lead back here with slub_lock held.
		s = (kmem_cache *)__kmalloc(kmem_size, flags & ~GFP_DMA);
		unsigned long cflags = SLAB_CACHE_DMA;
		if (slab_state == slab_states::SYSFS)
			cflags |= SLAB_SYSFS_ADD_DEFERRED;
		if (!s || !text || !kmem_cache_open(s, flags, text, realsize, KMALLOC_MIN_ALIGN, cflags, nullptr)) {
			kfree(s);
			kfree(text);
		} else {
			slab_chain_add(s);
			kmalloc_caches_dma[index] = s;
			// Its sysfs directory is made where sleeping is allowed.
			if (slab_state == slab_states::SYSFS)
				schedule_work(&sysfs_add_work);
		}
	}
	up_write(&slub_lock);
	return kmalloc_caches_dma[index];
}

// Maps a size to its class. A size of 100 gives entry 99 / 8 = 12, class 7, 128 bytes; 300 gives
// fls(299) = 9, 512 bytes. The table is needed up to 192 because the 96 and 192 classes lie
// between powers of two.
kmem_cache *get_slab(size_t size, gfp_t flags)
{
	int index;
	if (size <= 192) {
		if (!size)
			return (kmem_cache *)ZERO_SIZE_PTR;
		index = size_index[(size - 1) / 8];
	} else {
		index = fls(size - 1);
	}
	if (unlikely(flags & GFP_DMA)) {
		BUG_ON(flags & GFP_UBC);
		return dma_kmalloc_cache(index, flags);
	}
	if (flags & GFP_UBC)
		return &ub_kmalloc_caches[index];
	return &kmalloc_caches[index];
}

// NODE_EVENT: report the allocation as a node-directed one (the node is -1 for any).
void *kmalloc_with_caller(size_t size, gfp_t flags, int node, unsigned long caller,
			  bool node_event)
{
	// Too big for any class: the pages come from the page allocator, and kfree recognises such
	// blocks by the missing PageSlab.
	if (unlikely(size > SLUB_MAX_SIZE)) {
		void *ret = kmalloc_large(size, flags);
		if (!node_event)
			trace_kmalloc(caller, ret, size, PAGE_SIZE << get_order(size), flags);
		return ret;
	}
	kmem_cache *s = get_slab(size, flags);
	// Covers a zero size, where ZERO_SIZE_PTR is returned as the result, and a DMA cache that
	// could not be created.
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	void *ret = slab_alloc(s, flags, node, caller);
	if (node_event)
		trace_kmalloc_node(caller, ret, size, (size_t)s->size, flags, node);
	else
		trace_kmalloc(caller, ret, size, (size_t)s->size, flags);
	return ret;
}

// Boot options.

int __init setup_slub_nomerge(char *)
{
	slub_nomerge = 1;
	return 1;
}
__setup("slub_nomerge", setup_slub_nomerge);

int __init setup_slub_min_objects(char *str)
{
	get_option(&str, &slub_min_objects);
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);

// Orders outside 0..10 would shift page sizes out of range: they are brought into it.
int __init setup_slub_max_order(char *str)
{
	get_option(&str, &slub_max_order);
	slub_max_order = clamp_t(int, slub_max_order, 0, MAX_ORDER - 1);
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

int __init setup_slub_min_order(char *str)
{
	get_option(&str, &slub_min_order);
	slub_min_order = clamp_t(int, slub_min_order, 0, MAX_ORDER - 1);
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

// For example, "slub_debug=FZ,foo" sets SLAB_DEBUG_FREE and SLAB_RED_ZONE and leaves "foo" in
// slub_debug_slabs; "slub_debug=,foo" keeps the default flags for it. A lone "-" turns all flags
// off.
int __init setup_slub_debug(char *str)
{
	slub_debug = DEBUG_DEFAULT_FLAGS;
	if (*str++ != '=' || !*str)
		return 1;  // everything, for every cache
	if (*str == ',')
		goto check_slabs;
	if (tolower(*str) == 'o') {
		// No debugging metadata where it would raise a cache's slab order.
		disable_higher_order_debug = 1;
		return 1;
	}
	slub_debug = 0;
	if (*str == '-')
		return 1;
	for (; *str && *str != ','; str++) {
		switch (tolower(*str)) {
		case 'f':
			slub_debug |= SLAB_DEBUG_FREE;
			break;
		case 'z':
			slub_debug |= SLAB_RED_ZONE;
			break;
		case 'p':
			slub_debug |= SLAB_POISON;
			break;
		case 'u':
			slub_debug |= SLAB_STORE_USER;
			break;
		case 't':
			slub_debug |= SLAB_TRACE;
			break;
		default:
			printk(KERN_ERR "slub_debug option '%c' unknown. skipped\n", *str);
		}
	}
check_slabs:
	if (*str == ',')
		slub_debug_slabs = str + 1;
	return 1;
}
__setup("slub_debug", setup_slub_debug);

notifier_block slab_notifier = {.notifier_call = slab_cpuup_callback, .next = nullptr, .priority = 0};
}  // namespace

extern "C" {
LIST_HEAD(slab_caches);
DECLARE_RWSEM(slub_lock);
DEFINE_SPINLOCK(cache_chain_lock);
slab_states slab_state = slab_states::DOWN;
int slub_min_order;
int slub_max_order = DEFAULT_MAX_ORDER;
int slub_min_objects;
int slub_nomerge;
// The full structure during boot; kmem_cache_init cuts it down to the possible CPUs.
int kmem_size = sizeof(kmem_cache);
unsigned long slub_debug;
char *slub_debug_slabs;
int disable_higher_order_debug;

// Entry i holds objects of 1 << i bytes from 3 upwards, while entries 1 and 2 hold 96 and 192
// bytes. Entry 0 is not set up.
kmem_cache kmalloc_caches[SLUB_PAGE_SHIFT];
EXPORT_SYMBOL(kmalloc_caches);
kmem_cache ub_kmalloc_caches[SLUB_PAGE_SHIFT];
EXPORT_SYMBOL(ub_kmalloc_caches);
kmem_cache *kmalloc_caches_dma[SLUB_PAGE_SHIFT];
// Indexed by (size - 1) / 8, so each entry covers eight sizes and the note beside it is the
// largest of them.
u8 size_index[24] = {
	3,  // 8
	4,  // 16
	5,  // 24
	5,  // 32
	6,  // 40
	6,  // 48
	6,  // 56
	6,  // 64
	1,  // 72
	1,  // 80
	1,  // 88
	1,  // 96
	7,  // 104
	7,  // 112
	7,  // 120
	7,  // 128
	2,  // 136
	2,  // 144
	2,  // 152
	2,  // 160
	2,  // 168
	2,  // 176
	2,  // 184
	2,  // 192
};

DEFINE_PER_CPU(kmem_cache_cpu[CPU_RECORDS_PER_CPU], kmem_cache_cpu);
DEFINE_PER_CPU(kmem_cache_cpu *, kmem_cache_cpu_free);
cpumask kmem_cach_cpu_free_init_once;

// Fills in a descriptor and returns 1, or 0 on failure unless SLAB_PANIC is given. It does not put
// the cache on the chain; that is left to the caller.
int kmem_cache_open(kmem_cache *s, gfp_t gfpflags, const char *name, size_t size, size_t align,
		    unsigned long flags, void (*ctor)(void *))
{
	// Clears kmem_size bytes, the same amount that is allocated for a descriptor, which may be
	// less than sizeof(kmem_cache).
	memset(s, 0, kmem_size);
	s->name = name;
	s->ctor = ctor;
	s->objsize = size;
	s->align = align;
	s->flags = kmem_cache_flags(flags, name);

	if (!calculate_sizes(s, -1))
		goto error;
	// With slub_debug=O, a cache whose slots outgrow the order of the bare object loses the flags
	// that add metadata and is laid out afresh.
	if (disable_higher_order_debug && get_order(s->size) > get_order(s->objsize)) {
		s->flags &= ~DEBUG_METADATA_FLAGS;
		s->offset = 0;
		if (!calculate_sizes(s, -1))
			goto error;
	}

	// Larger objects keep more partial slabs, as their slabs cost more trips to the page
	// allocator: a 256-byte slot gives 8, while 16 bytes gives 4, raised to 5.
	set_min_partial(s, fls(s->size) - 1);
	s->refcount = 1;
	// The memory an object accounts for includes its share of the slab's page descriptor.
	s->objuse = s->size + sizeof(page) / oo_objects(s->oo);
	init_kmem_cache_node(get_node(s));
	if (alloc_kmem_cache_cpus(s, gfpflags & ~GFP_DMA))
		return 1;
error:
	if (flags & SLAB_PANIC)
		panic("Cannot create slab %s size=%lu realsize=%u order=%u offset=%u flags=%lx\n", s->name,
		      (unsigned long)size, s->size, oo_order(s->oo), s->offset, flags);
	return 0;
}

// Gives a CPU its record for each cache before it starts and takes them away after it has died or
// failed to start. slub_lock keeps the chain still meanwhile.
int slab_cpuup_callback(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (long)hcpu;
	unsigned long flags;

	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE | CPU_TASKS_FROZEN: {
		bool missing = false;
		init_alloc_cpu_cpu(cpu);
		down_read(&slub_lock);
		for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
			s->cpu_slab[cpu] = alloc_kmem_cache_cpu(s, cpu, GFP_KERNEL);
			missing |= !s->cpu_slab[cpu];
		}
		// A CPU without a record for some cache could not allocate from it: it stays down.
		if (missing) {
			for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
				if (s->cpu_slab[cpu])
					free_kmem_cache_cpu(s->cpu_slab[cpu], cpu);
				s->cpu_slab[cpu] = nullptr;
			}
		}
		up_read(&slub_lock);
		if (missing)
			return notifier_from_errno(-ENOMEM);
		break;
	}
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED | CPU_TASKS_FROZEN:
	case CPU_DEAD:
	case CPU_DEAD | CPU_TASKS_FROZEN:
		down_read(&slub_lock);
		for (kmem_cache *s : list_entries(&slab_caches, &kmem_cache::list)) {
			kmem_cache_cpu *c = get_cpu_slab(s, cpu);
			// The dead CPU no longer uses its record, so this one may flush it, but the slab and
			// list locks still need interrupts off here.
			local_irq_save(flags);
			if (c && c->page)
				flush_slab(s, c);
			local_irq_restore(flags);
			if (c)
				free_kmem_cache_cpu(c, cpu);
			s->cpu_slab[cpu] = nullptr;
		}
		up_read(&slub_lock);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

void *kmem_cache_alloc(kmem_cache *s, gfp_t gfpflags)
{
	void *ret = slab_alloc(s, gfpflags, -1, _RET_IP_);
	trace_kmem_cache_alloc(_RET_IP_, ret, (size_t)s->objsize, (size_t)s->size, gfpflags);
	return ret;
}
EXPORT_SYMBOL(kmem_cache_alloc);

// Here x must be an object of s: unlike kfree, this neither filters null nor looks up the cache
// from the page.
void kmem_cache_free(kmem_cache *s, void *x)
{
	page *pg = virt_to_head_page(x);
	slab_free(s, pg, x, _RET_IP_);
	trace_kmem_cache_free(_RET_IP_, x);
}
EXPORT_SYMBOL(kmem_cache_free);

void *__kmalloc(size_t size, gfp_t flags)
{
	return kmalloc_with_caller(size, flags, -1, _RET_IP_, false);
}
EXPORT_SYMBOL(__kmalloc);

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	return kmalloc_with_caller(size, flags, -1, caller, false);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return kmalloc_with_caller(size, flags, node, caller, true);
}

void kfree(const void *x)
{
	trace_kfree(_RET_IP_, x);
	if (unlikely(ZERO_OR_NULL_PTR(x)))
		return;
	page *pg = virt_to_head_page(x);
	// Not a slab page, so this must be a large kmalloc block, which is compound.
	if (unlikely(!PageSlab(pg))) {
		BUG_ON(!PageCompound(pg));
		// The block's last reference returns its pages straight to the page allocator.
		if (put_page_testzero(pg)) {
			trace_mm_page_free_direct(pg, compound_order(pg));
			(*get_compound_page_dtor(pg))(pg);
		}
		return;
	}
	slab_free(pg->slab, pg, (void *)x, _RET_IP_);
}
EXPORT_SYMBOL(kfree);

// Tells how many bytes the caller may use, which can exceed the request: 100 bytes from
// kmalloc-128 give 128 without debugging.
size_t ksize(const void *object)
{
	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return 0;
	page *pg = virt_to_head_page(object);
	if (unlikely(!PageSlab(pg))) {
		WARN_ON(!PageCompound(pg));
		return PAGE_SIZE << compound_order(pg);
	}
	kmem_cache *s = pg->slab;
	// Debugging metadata after the object is not the caller's to use.
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return s->objsize;
	// The free pointer or tracking records follow at inuse, so the rest of the slot is taken.
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *))
{
	if (WARN_ON(!name))
		return nullptr;

	down_write(&slub_lock);
	kmem_cache *s = find_mergeable(size, align, flags, name, ctor);
	if (s) {
		int cpu;
		s->refcount++;
		// The merged cache serves the larger of the two sizes.
		s->objsize = max(s->objsize, (int)size);
		// Each CPU record has its own copy of the size, and slab_alloc clears only that many bytes
		// for GFP_ZERO.
		for_each_online_cpu(cpu)
			get_cpu_slab(s, cpu)->objsize = s->objsize;
		s->inuse = max(s->inuse, (int)ALIGN(size, sizeof(void *)));
		up_write(&slub_lock);
		if (sysfs_slab_alias(s, name)) {
			down_write(&slub_lock);
			s->refcount--;
			up_write(&slub_lock);
			goto err;
		}
		return s;
	}

	s = (kmem_cache *)__kmalloc(kmem_size, GFP_KERNEL);
	if (s) {
		if (kmem_cache_open(s, GFP_KERNEL, name, size, align, flags, ctor)) {
			slab_chain_add(s);
			up_write(&slub_lock);
			if (sysfs_slab_add(s)) {
				// Undone in reverse: the cache leaves the chain first, so that no one can find or
				// merge with it while it is taken apart.
				down_write(&slub_lock);
				slab_chain_del(s);
				up_write(&slub_lock);
				kmem_cache_close(s);
				kfree(s);
				goto err;
			}
			return s;
		}
		kfree(s);
	}
	up_write(&slub_lock);
err:
	if (flags & SLAB_PANIC)
		panic("Cannot create slabcache %s\n", name);
	return nullptr;
}
EXPORT_SYMBOL(kmem_cache_create);

void kmem_cache_destroy(kmem_cache *s)
{
	unsigned long chain_flags;
	down_write(&slub_lock);
	spin_lock_irqsave(&cache_chain_lock, chain_flags);
	s->refcount--;
	// Merged users still hold the cache; only the last one tears it down.
	if (s->refcount) {
		spin_unlock_irqrestore(&cache_chain_lock, chain_flags);
		up_write(&slub_lock);
		return;
	}
	list_del(&s->list);
	spin_unlock_irqrestore(&cache_chain_lock, chain_flags);
	up_write(&slub_lock);

	if (kmem_cache_close(s)) {
		printk(KERN_ERR "SLUB %s: %s called for cache that still has objects.\n", s->name,
		       "kmem_cache_destroy");
		dump_stack();
	}
	// Slabs of such a cache may still wait for rcu_free_slab, which uses the descriptor, so it
	// must stay until those callbacks have run.
	if (s->flags & SLAB_DESTROY_BY_RCU)
		rcu_barrier();
	sysfs_slab_remove(s);
}
EXPORT_SYMBOL(kmem_cache_destroy);

// Frees the empty slabs and sorts the others by use. CPU slabs are flushed first so that they take
// part.
int kmem_cache_shrink(kmem_cache *s)
{
	int objects = oo_objects(s->max);
	list_head *slabs_by_inuse = (list_head *)__kmalloc(sizeof(list_head) * objects, GFP_KERNEL);
	if (!slabs_by_inuse)
		return -ENOMEM;

	flush_all(s);
	kmem_cache_node *n = get_node(s);
	if (n->nr_partial) {
		unsigned long flags;
		for (int i = 0; i < objects; i++)
			INIT_LIST_HEAD(slabs_by_inuse + i);

		spin_lock_irqsave(&n->list_lock, flags);
		list_head *pos, *next;
		list_for_each_safe(pos, next, &n->partial) {
			page *pg = list_entry(pos, page, lru);
			if (!pg->inuse && slab_trylock(pg)) {
				list_del(&pg->lru);
				n->nr_partial--;
				slab_unlock(pg);
				discard_slab(s, pg);
			} else {
				// A slab on the partial list has at least one free object, so its count is below
				// the maximum and fits one of the buckets.
				BUG_ON(pg->inuse >= objects);
				list_move(&pg->lru, slabs_by_inuse + pg->inuse);
			}
		}
		// Fullest slabs first: allocations fill them up, frees empty the others.
		for (int i = objects - 1; i >= 0; i--)
			list_splice_init(slabs_by_inuse + i, n->partial.prev);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	kfree(slabs_by_inuse);
	return 0;
}

unsigned int kmem_cache_size(kmem_cache *s) { return s->objsize; }
const char *kmem_cache_name(kmem_cache *s) { return s->name; }

int kmem_ptr_validate(kmem_cache *s, const void *object)
{
	// The cheap tests come first because the page lookup below is meaningful only for an address
	// that has a page.
	if (!object || ((unsigned long)object & (sizeof(void *) - 1)) || !virt_addr_valid(object))
		return 0;
	page *pg = virt_to_head_page(object);
	if (!PageSlab(pg) || pg->slab != s)
		return 0;
	return check_valid_pointer(s, pg, object);
}

int slab_is_available(void) { return slab_state >= slab_states::UP; }

int kmem_cache_objuse(kmem_cache *cachep) { return cachep->objuse; }

int kmem_obj_objuse(void *obj) { return virt_to_head_page(obj)->slab->objuse; }

int kmem_dname_objuse(void *obj)
{
	page *pg = virt_to_head_page(obj);
	// A page that belongs to no cache accounts for its whole size.
	return pg->slab ? pg->slab->objuse : (int)PAGE_SIZE;
}

void kmem_mark_nocharge(kmem_cache *cachep) { cachep->flags |= SLAB_NO_CHARGE; }

user_beancounter **ub_slab_ptr(kmem_cache *s, void *obj)
{
	BUG_ON(!(s->flags & SLAB_UBC));
	page *pg = virt_to_head_page(obj);
	unsigned long off = (char *)obj - (char *)page_address(pg);
	// The division rounds down, so an address inside an object finds that object's entry: offset
	// 200 in 64-byte slots is entry 3.
	return pg->bc.slub_ubs + off / s->size;
}

user_beancounter *slab_ub(void *obj)
{
	page *pg = virt_to_head_page(obj);
	BUG_ON(!(pg->slab->flags & SLAB_UBC));
	return *ub_slab_ptr(pg->slab, obj);
}

// Order matters here: the CPU pools must be filled before any cache is opened, and the size
// classes must all exist before anything calls kmalloc.
void kmem_cache_init(void)
{
	int cpu;
	for_each_online_cpu(cpu)
		init_alloc_cpu_cpu(cpu);

	slab_state = slab_states::PARTIAL;
	create_kmalloc_cache(&kmalloc_caches[1], "kmalloc-96", 96, 0);
	create_kmalloc_cache(&ub_kmalloc_caches[1], "kmalloc-96-ubc", 96, GFP_UBC);
	create_kmalloc_cache(&kmalloc_caches[2], "kmalloc-192", 192, 0);
	create_kmalloc_cache(&ub_kmalloc_caches[2], "kmalloc-192-ubc", 192, GFP_UBC);
	for (int i = 3; i < SLUB_PAGE_SHIFT; i++) {
		// The size classes share a fixed name at first, since building a name needs kmalloc
		// itself; the real names follow once all classes exist.
		create_kmalloc_cache(&kmalloc_caches[i], "kmalloc", 1 << i, 0);
		create_kmalloc_cache(&ub_kmalloc_caches[i], "kmalloc-ubc", 1 << i, GFP_UBC);
	}

	slab_state = slab_states::UP;
	for (int i = 3; i < SLUB_PAGE_SHIFT; i++) {
		kmalloc_caches[i].name = kasprintf(0, "kmalloc-%d", 1 << i);
		ub_kmalloc_caches[i].name = kasprintf(GFP_UBC, "kmalloc-%d-ubc", 1 << i);
	}

	register_cpu_notifier(&slab_notifier);
	// Descriptors allocated from now on end after the pointers of the possible CPUs, so cpu_slab
	// must not be indexed beyond nr_cpu_ids in them.
	kmem_size = offsetof(kmem_cache, cpu_slab) + nr_cpu_ids * sizeof(kmem_cache_cpu *);

	printk(KERN_INFO "SLUB: Genslabs=%d, HWalign=%d, Order=%d-%d, MinObjects=%d, CPUs=%d, Nodes=%d\n",
	       SLUB_PAGE_SHIFT - 1, cache_line_size(), slub_min_order, slub_max_order, slub_min_objects,
	       nr_cpu_ids, 1);
}

void kmem_cache_init_late(void) {}
}
