// The huge-page pool: 2 MB compound frames taken from the buddy allocator, sized at boot
// ("hugepages=") and through the vm tunables, with surplus pages that go back to the buddy
// allocator as they are freed.
#include <quorv/bug.h>
#include <quorv/gfp.h>
#include <quorv/hugetlb.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/printk.h>
#include <quorv/seq_file.h>
#include <quorv/sprintf.h>
#include <quorv/sysctl.h>
#include <quorv/vmstat.h>

#include "hugetlb_internal.h"

extern "C" {
// Keeps a pool of free huge pages for each registered size and moves pages between it and the
// buddy allocator. A fresh page gets free_huge_page as its compound destructor and is then put, so
// new and used pages reach the free lists by one path. nr_huge_pages counts the pages owned, free
// or in use; surplus_huge_pages is the part above the persistent size, and while a node has
// surplus, its freed pages leave the pool. Counters and lists change under hugetlb_lock, which is
// dropped for allocation. Boot options record sizes and counts that hugetlb_init acts on later.
hstate hstates[HUGE_MAX_HSTATE];
unsigned int max_hstate;
unsigned int default_hstate_idx;
DEFINE_SPINLOCK(hugetlb_lock);
gfp_t htlb_alloc_mask = GFP_HIGHUSER;
int hugepages_treat_as_movable;
gid_t sysctl_hugetlb_shm_group;
}

namespace {

// Holds a hugepages= count given before any size was registered, until hugetlb_init passes it to
// the default pool.
unsigned long default_hstate_max_huge_pages;
unsigned long default_hstate_size;
hstate *parsed_hstate;
// The counter that the last accepted hugepages= wrote to, kept to catch a second count for the
// same size.
unsigned long *last_mhp;

// Flags a freed huge page must not carry into the buddy allocator, on every base page.
constexpr unsigned long stale_flags = 1UL << PG_locked | 1UL << PG_error | 1UL << PG_referenced |
				      1UL << PG_dirty | 1UL << PG_active | 1UL << PG_reserved |
				      1UL << PG_private | 1UL << PG_writeback;

// With 10 pages owned and 2 of them surplus the persistent size is 8, the number that
// set_max_huge_pages steers by.
unsigned long persistent_huge_pages(const hstate *h)
{
	return h->nr_huge_pages - h->surplus_huge_pages;
}

// Expects a page at count 0 that is on no list. hugetlb_lock must be held, because the list and
// both counters have to agree.
void enqueue_huge_page(hstate *h, page *pg)
{
	int nid = page_to_nid(pg);
	list_add(&pg->lru, &h->hugepage_freelists[nid]);
	h->free_huge_pages++;
	h->free_huge_pages_node[nid]++;
}

// Called with hugetlb_lock held.
void update_and_free_page(hstate *h, page *pg)
{
	// The caller has already unlinked the page and settles the free and surplus counters itself;
	// only the owned counts are handled here.
	h->nr_huge_pages--;
	h->nr_huge_pages_node[page_to_nid(pg)]--;
	for (unsigned int i = 0; i < pages_per_huge_page(h); i++)
		pg[i].flags &= ~stale_flags;
	// Once the destructor is gone, PageHuge no longer matches the frame.
	set_compound_page_dtor(pg, nullptr);
	// Pool pages rest at count 0, while __free_pages drops a reference and frees at zero, so it
	// must be given one to drop.
	set_page_count(pg, 1);
	__free_pages(pg, h->order);
}

void prep_new_huge_page(hstate *h, page *pg, int nid)
{
	// The destructor and the counts must be in place before the put below: if the node has
	// surplus, free_huge_page hands the page straight back and decrements the same counters.
	set_compound_page_dtor(pg, free_huge_page);
	spin_lock(&hugetlb_lock);
	h->nr_huge_pages++;
	h->nr_huge_pages_node[nid]++;
	// Released before the put, since free_huge_page takes this lock itself.
	spin_unlock(&hugetlb_lock);
	put_page(pg);  // the destructor puts it on the free list
}

bool alloc_fresh_huge_page(hstate *h)
{
	// Orders from MAX_ORDER up are beyond what the buddy allocator can serve.
	if (h->order >= MAX_ORDER)
		return false;
	// GFP_COMP makes one compound frame, whose order free_huge_page later reads to find the pool.
	// A failure is expected now and then, so it is counted as an event instead of being logged.
	page *pg = alloc_pages(htlb_alloc_mask | GFP_COMP | GFP_THISNODE | GFP_REPEAT | GFP_NOWARN,
			       h->order);
	if (!pg) {
		count_vm_event(HTLB_BUDDY_PGALLOC_FAIL);
		return false;
	}
	prep_new_huge_page(h, pg, page_to_nid(pg));
	count_vm_event(HTLB_BUDDY_PGALLOC);
	return true;
}

// Gives one free page back to the buddy allocator; called with hugetlb_lock held.
bool free_pool_huge_page(hstate *h, bool acct_surplus)
{
	// Takes a page from the lowest node that has one. When surplus is accounted, a node without
	// surplus of its own is passed over, or its count would drop below zero.
	for (int nid = 0; nid < MAX_NUMNODES; nid++) {
		if (acct_surplus && !h->surplus_huge_pages_node[nid])
			continue;
		list_head *free = &h->hugepage_freelists[nid];
		if (list_empty(free))
			continue;
		page *pg = container_of(free->next, page, lru);
		list_del(&pg->lru);
		h->free_huge_pages--;
		h->free_huge_pages_node[nid]--;
		if (acct_surplus) {
			h->surplus_huge_pages--;
			h->surplus_huge_pages_node[nid]--;
		}
		update_and_free_page(h, pg);
		return true;
	}
	return false;
}

// Moves one page between persistent and surplus (delta +1: to surplus); hugetlb_lock held.
bool adjust_pool_surplus(hstate *h, int delta)
{
	// Only the counts change; no page moves and the total owned stays. A node's surplus may
	// neither exceed the pages it owns nor go below zero. False means that no node qualified,
	// which ends the callers' loops.
	for (int nid = 0; nid < MAX_NUMNODES; nid++) {
		if (delta < 0 && !h->surplus_huge_pages_node[nid])
			continue;
		if (delta > 0 && h->surplus_huge_pages_node[nid] >= h->nr_huge_pages_node[nid])
			continue;
		h->surplus_huge_pages += delta;
		h->surplus_huge_pages_node[nid] += delta;
		return true;
	}
	return false;
}

// Low-memory pages are the scarce ones: give those back first.
void try_to_free_low(hstate *h, unsigned long count)
{
	for (int nid = 0; nid < MAX_NUMNODES; nid++) {
		list_head *free = &h->hugepage_freelists[nid];
		// The next link is fetched in advance, because the current page is given away inside the
		// loop.
		for (list_head *pos = free->next, *n = pos->next; pos != free; pos = n, n = pos->next) {
			if (count >= h->nr_huge_pages)
				return;
			page *pg = container_of(pos, page, lru);
			if (PageHighMem(pg))
				continue;
			list_del(&pg->lru);
			update_and_free_page(h, pg);
			h->free_huge_pages--;
			h->free_huge_pages_node[nid]--;
		}
	}
}

unsigned long set_max_huge_pages(hstate *h, unsigned long count)
{
	// Such a pool cannot be resized through the buddy allocator, so the present setting is the
	// answer.
	if (h->order >= MAX_ORDER)
		return h->max_huge_pages;

	spin_lock(&hugetlb_lock);
	// Growing starts by turning surplus pages persistent, which costs no allocation: with 10 owned
	// and 2 surplus, a target of 9 is met by converting one.
	while (h->surplus_huge_pages && count > persistent_huge_pages(h)) {
		if (!adjust_pool_surplus(h, -1))
			break;
	}
	while (count > persistent_huge_pages(h)) {
		// The allocation may sleep and prep_new_huge_page takes the same lock, so it is dropped
		// here. The loop condition then reads the counters afresh.
		spin_unlock(&hugetlb_lock);
		bool ok = alloc_fresh_huge_page(h);
		spin_lock(&hugetlb_lock);
		if (!ok)
			goto out;
	}

	{
		// Pages in use or promised to reservations stay.
		unsigned long min_count = h->resv_huge_pages + h->nr_huge_pages - h->free_huge_pages;
		// With 10 owned, 4 free, 1 reserved and no surplus the floor is 7. A target of 5 is raised
		// to 7, and three free pages go.
		if (min_count < count)
			min_count = count;
		try_to_free_low(h, min_count);
		while (min_count < persistent_huge_pages(h)) {
			if (!free_pool_huge_page(h, false))
				break;
		}
	}
	// What could not be freed is relabelled as surplus: in that example 2 of the remaining 7,
	// leaving 5 persistent. free_huge_page gives surplus back as pages on those nodes are
	// released.
	while (count < persistent_huge_pages(h)) {
		if (!adjust_pool_surplus(h, 1))
			break;
	}
out:
	// The size reached, which can differ from the one asked for; hugetlb_sysctl_handler stores it
	// as the new maximum.
	unsigned long ret = persistent_huge_pages(h);
	spin_unlock(&hugetlb_lock);
	return ret;
}

// The handlers work on a copy of the entry that points at a local value, so the shared
// table is never written.
int ulong_entry(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos,
		unsigned long *value)
{
	ctl_table copy = *table;
	copy.data = value;
	copy.maxlen = sizeof(*value);
	return proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
}

void hugetlb_init_hstates(void)
{
	for (unsigned int i = 0; i < max_hstate; i++) {
		hstate *h = &hstates[i];
		if (h->order >= MAX_ORDER)
			continue;
		// A pool that cannot be filled settles for what it got: 64 asked for and 50 allocated
		// leaves max_huge_pages at 50.
		unsigned long n = 0;
		while (n < h->max_huge_pages && alloc_fresh_huge_page(h))
			n++;
		h->max_huge_pages = n;
	}
}

void report_hugepages(void)
{
	for (unsigned int i = 0; i < max_hstate; i++) {
		const hstate *h = &hstates[i];
		unsigned long kb = huge_page_size(h) / 1024;
		char buf[32];
		if (kb >= 1024 * 1024)
			snprintf(buf, sizeof(buf), "%lu GB", kb / (1024 * 1024));
		else if (kb >= 1024)
			snprintf(buf, sizeof(buf), "%lu MB", kb / 1024);
		else
			snprintf(buf, sizeof(buf), "%lu KB", kb);
		printk(KERN_INFO "HugeTLB registered %s page size, pre-allocated %ld pages\n", buf,
		       h->free_huge_pages);
	}
}

int hugetlb_init(void)
{
	// Without default_hugepagesz= the size is 0 and matches no pool, and a size that was not
	// registered fails the same way. Both fall back to HUGETLB_PAGE_ORDER, which is registered
	// here if need be.
	if (!size_to_hstate(default_hstate_size)) {
		default_hstate_size = 4096UL << HUGETLB_PAGE_ORDER;
		if (!size_to_hstate(default_hstate_size))
			hugetlb_add_hstate(HUGETLB_PAGE_ORDER);
	}
	// The pointer difference is the index into hstates; the size was just found or added, so the
	// lookup has a result.
	default_hstate_idx = (unsigned int)(size_to_hstate(default_hstate_size) - hstates);
	// Zero leaves the pool's own maximum alone, so that a count given after its hugepagesz=
	// survives.
	if (default_hstate_max_huge_pages)
		default_hstate_ptr()->max_huge_pages = default_hstate_max_huge_pages;
	hugetlb_init_hstates();
	report_hugepages();
	return 0;
}

int hugetlb_nrpages_setup(char *s)
{
	// The count goes to the size registered last. A repeat aimed at the same counter is dropped:
	// "hugepages=10 hugepages=20" keeps 10.
	unsigned long *mhp = parsed_hstate ? &parsed_hstate->max_huge_pages
					   : &default_hstate_max_huge_pages;
	if (mhp == last_mhp) {
		printk(KERN_WARNING "hugepages= specified twice without interleaving hugepagesz=, "
				    "ignoring\n");
		return 1;
	}
	// Text that is not a number counts as 0.
	if (sscanf(s, "%lu", mhp) <= 0)
		*mhp = 0;
	last_mhp = mhp;
	return 1;
}

int hugetlb_default_setup(char *s)
{
	// memparse understands size suffixes, so 2M becomes 2097152.
	default_hstate_size = (unsigned long)memparse(s, &s);
	return 1;
}

}  // namespace

extern "C" {

void hugetlb_enqueue_page(hstate *h, page *pg) { enqueue_huge_page(h, pg); }

unsigned long hugetlb_set_max_huge_pages(hstate *h, unsigned long count) { return set_max_huge_pages(h, count); }

bool hugetlb_free_pool_page(hstate *h, bool surplus) { return free_pool_huge_page(h, surplus); }

// Takes a page beyond the persistent size and returns it at count 0 and on no list, or null.
// Callers must not hold hugetlb_lock; they either enqueue the page or set its count to 1.
page *alloc_buddy_huge_page(hstate *h)
{
	if (h->order >= MAX_ORDER)
		return nullptr;
	// Counted as owned and surplus in advance, so that racing callers respect the limit.
	spin_lock(&hugetlb_lock);
	if (h->surplus_huge_pages >= h->nr_overcommit_huge_pages) {
		spin_unlock(&hugetlb_lock);
		return nullptr;
	}
	h->nr_huge_pages++;
	h->surplus_huge_pages++;
	spin_unlock(&hugetlb_lock);

	// Without GFP_THISNODE the page may come from another node, so the per-node counters wait
	// until its node is known.
	page *pg = alloc_pages(htlb_alloc_mask | GFP_COMP | GFP_REPEAT | GFP_NOWARN, h->order);
	spin_lock(&hugetlb_lock);
	if (pg) {
		// The pool's pages are free at count 0; the destructor marks them huge.
		put_page_testzero(pg);
		set_compound_page_dtor(pg, free_huge_page);
		int nid = page_to_nid(pg);
		h->nr_huge_pages_node[nid]++;
		h->surplus_huge_pages_node[nid]++;
		__count_vm_event(HTLB_BUDDY_PGALLOC);
	} else {
		// Undoes the advance counting; the node counters were not touched yet.
		h->nr_huge_pages--;
		h->surplus_huge_pages--;
		__count_vm_event(HTLB_BUDDY_PGALLOC_FAIL);
	}
	spin_unlock(&hugetlb_lock);
	return pg;
}

void hugetlb_add_hstate(unsigned int order)
{
	// Sizes must be unique, since free_huge_page finds a page's pool by its size alone.
	if (size_to_hstate(4096UL << order)) {
		printk(KERN_WARNING "hugepagesz= specified twice, ignoring\n");
		return;
	}
	BUG_ON(max_hstate >= HUGE_MAX_HSTATE);
	BUG_ON(order == 0);
	hstate *h = &hstates[max_hstate++];
	h->order = order;
	// For order 9 this clears the low 21 bits, so that address & mask rounds down to a 2 MB
	// boundary.
	h->mask = ~((1UL << (order + 12)) - 1);
	h->nr_huge_pages = 0;
	h->free_huge_pages = 0;
	for (int i = 0; i < MAX_NUMNODES; i++)
		INIT_LIST_HEAD(&h->hugepage_freelists[i]);
	h->next_nid_to_alloc = 0;
	h->next_nid_to_free = 0;
	snprintf(h->name, sizeof(h->name), "hugepages-%lukB", huge_page_size(h) / 1024);
	parsed_hstate = h;
}

hstate *size_to_hstate(unsigned long size)
{
	for (unsigned int i = 0; i < max_hstate; i++)
		if (huge_page_size(&hstates[i]) == size)
			return &hstates[i];
	return nullptr;
}

// The compound destructor, run when the last reference goes. It resets the fields that the page's
// user set, then decides under the lock between the buddy allocator and the free list.
void free_huge_page(page *pg)
{
	hstate *h = size_to_hstate(4096UL << compound_order(pg));
	BUG_ON(!h);
	int nid = page_to_nid(pg);
	// Read before the field is cleared, because the quota is returned after the lock is dropped.
	// Null means there is no quota to return.
	auto *mapping = (address_space *)page_private(pg);
	set_page_private(pg, 0);
	pg->mapping = nullptr;
	BUG_ON(page_mapcount(pg));
	INIT_LIST_HEAD(&pg->lru);

	spin_lock(&hugetlb_lock);
	// Surplus is a count and not a mark on particular pages, so whichever page is freed first on
	// such a node pays it off.
	if (h->surplus_huge_pages_node[nid] && h->order < MAX_ORDER) {
		update_and_free_page(h, pg);
		h->surplus_huge_pages--;
		h->surplus_huge_pages_node[nid]--;
	} else {
		enqueue_huge_page(h, pg);
	}
	spin_unlock(&hugetlb_lock);
	// The page counted against its file system's block limit.
	if (mapping)
		hugetlb_put_quota(mapping, 1);
}

bool PageHuge(page *pg)
{
	// Tail pages are judged by their head, which carries the destructor; comparing it tells huge
	// pages from other compound pages.
	if (!PageCompound(pg))
		return false;
	return get_compound_page_dtor(compound_head(pg)) == free_huge_page;
}

unsigned long hugetlb_total_pages(void)
{
	if (!max_hstate)
		return 0;
	const hstate *h = default_hstate_ptr();
	// In base pages: 10 huge pages of order 9 make 5120.
	return h->nr_huge_pages * pages_per_huge_page(h);
}

void hugetlb_report_meminfo(seq_file *m)
{
	if (!max_hstate)
		return;
	const hstate *h = default_hstate_ptr();
	seq_printf(m,
		   "HugePages_Total:   %5lu\nHugePages_Free:    %5lu\nHugePages_Rsvd:    %5lu\n"
		   "HugePages_Surp:    %5lu\nHugepagesize:   %8lu kB\n",
		   h->nr_huge_pages, h->free_huge_pages, h->resv_huge_pages, h->surplus_huge_pages,
		   huge_page_size(h) / 1024);
}

int hugetlb_report_node_meminfo(int nid, char *buf)
{
	if (!max_hstate)
		return 0;
	const hstate *h = default_hstate_ptr();
	return sprintf(buf,
		       "Node %d HugePages_Total: %5u\nNode %d HugePages_Free:  %5u\n"
		       "Node %d HugePages_Surp:  %5u\n",
		       nid, h->nr_huge_pages_node[nid], nid, h->free_huge_pages_node[nid], nid,
		       h->surplus_huge_pages_node[nid]);
}

int hugetlb_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	if (!max_hstate)
		return -ENOENT;
	hstate *h = default_hstate_ptr();
	// A read shows this value. A successful write resizes the pool and stores the size reached,
	// not the one requested.
	unsigned long tmp = h->max_huge_pages;
	int ret = ulong_entry(table, write, buffer, lenp, ppos, &tmp);
	if (!ret && write)
		h->max_huge_pages = set_max_huge_pages(h, tmp);
	return ret;
}

int hugetlb_treat_movable_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				  loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	// Recomputed on reads too, from the value in force. It affects later allocations; pages
	// already in the pool stay where they are.
	htlb_alloc_mask = hugepages_treat_as_movable ? GFP_HIGHUSER_MOVABLE : GFP_HIGHUSER;
	return ret;
}

int hugetlb_overcommit_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos)
{
	if (!max_hstate)
		return -ENOENT;
	hstate *h = default_hstate_ptr();
	unsigned long tmp = h->nr_overcommit_huge_pages;
	int ret = ulong_entry(table, write, buffer, lenp, ppos, &tmp);
	if (!ret && write) {
		// alloc_buddy_huge_page checks the limit under this lock. Lowering it frees nothing by
		// itself; it refuses further surplus pages.
		spin_lock(&hugetlb_lock);
		h->nr_overcommit_huge_pages = tmp;
		spin_unlock(&hugetlb_lock);
	}
	return ret;
}
}

// Boot options are parsed before the initcalls run, so hugetlb_init finds the recorded values.
__setup("hugepages=", hugetlb_nrpages_setup);
__setup("default_hugepagesz=", hugetlb_default_setup);
device_initcall(hugetlb_init);
