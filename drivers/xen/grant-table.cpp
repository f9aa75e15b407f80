// The guest's grant table: references from a free list (0 to 7 kept back), entries written so
// that Xen never sees a valid type with stale fields, grants ended only when the other side has
// let go, and the table grown frame by frame up to the maximum Xen allows.
#include <asm/io.h>
#include <asm/system.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/xen.h>

// Hands out grant references and publishes grants in the table shared with Xen. Free references
// are chained through gnttab_list, a parallel array of pages where each slot holds the number of
// the next reference. Allocation cuts a chain off the front of that list, first mapping more
// shared frames if it is too short, and freeing pushes references back and may run callbacks
// waiting for room. gnttab_list_lock guards the free list, its count, the frame count and the
// callback list; the shared entries rely on atomic flag updates instead. gnttab_init must succeed
// before references are used, and gnttab_resume maps the frames again after a suspend.
#define RPP (PAGE_SIZE / sizeof(grant_ref_t))

extern "C" {
unsigned long xen_hvm_resume_frames;
EXPORT_SYMBOL(xen_hvm_resume_frames);
}

namespace {

grant_ref_t **gnttab_list;
unsigned int nr_grant_frames;
unsigned int boot_max_nr_grant_frames;
unsigned int gnttab_free_count;
grant_ref_t gnttab_free_head;
DEFINE_SPINLOCK(gnttab_list_lock);
grant_entry *shared;
gnttab_free_callback *gnttab_free_callback_list;
void *hvm_shared_map;

// The slot is meaningful only while its reference sits in a chain, either the global free list or
// one a caller holds privately.
grant_ref_t &gnttab_entry(grant_ref_t ref) { return gnttab_list[ref / RPP][ref % RPP]; }

// Rounds up to whole list pages. With 1024 references per page and 512 entries per grant frame, 3
// frames need (1536 + 1023) / 1024 = 2 pages.
unsigned int nr_freelist_frames(unsigned int grant_frames)
{
	return (grant_frames * GREFS_PER_GRANT_FRAME + RPP - 1) / RPP;
}

unsigned int __max_nr_grant_frames(void)
{
	gnttab_query_size query = {};
	query.dom = DOMID_SELF;
	int rc = HYPERVISOR_grant_table_op(GNTTABOP_query_size, &query, 1);
	// The call can succeed while the query itself fails, so both results are checked before the
	// frame limit is used.
	if (rc || query.status != GNTST_okay)
		return DEFAULT_MAX_NR_GRANT_FRAMES;
	return query.max_nr_frames;
}

// Runs with gnttab_list_lock held, so a callback must not call anything here that takes the lock,
// such as an allocation or a free. The list is detached first; entries still short of their count
// are pushed back, which reverses their order.
void do_free_callbacks(void)
{
	gnttab_free_callback *callback = gnttab_free_callback_list, *next;
	gnttab_free_callback_list = nullptr;
	while (callback) {
		// Read before the callback runs or is queued again, since both paths overwrite next.
		next = callback->next;
		if (gnttab_free_count >= callback->count) {
			callback->next = nullptr;
			callback->fn(callback->arg);
		} else {
			callback->next = gnttab_free_callback_list;
			gnttab_free_callback_list = callback;
		}
		callback = next;
	}
}

// The last callback on the list has no successor either, so only the list itself can say.
bool callback_queued(const gnttab_free_callback *callback)
{
	for (const gnttab_free_callback *cb = gnttab_free_callback_list; cb; cb = cb->next)
		if (cb == callback)
			return true;
	return false;
}

void check_free_callbacks(void)
{
	if (unlikely(gnttab_free_callback_list))
		do_free_callbacks();
}

void put_free_entry(grant_ref_t ref)
{
	spin_irqsave_guard g(&gnttab_list_lock);
	gnttab_entry(ref) = gnttab_free_head;
	gnttab_free_head = ref;
	gnttab_free_count++;
	check_free_callbacks();
}

int gnttab_map(unsigned int start_idx, unsigned int end_idx)
{
	// An HVM guest places each frame into its own physical address space at the window starting at
	// xen_hvm_resume_frames, so frame i lands i pages in.
	if (xen_hvm_domain()) {
		// Goes from the highest index down. Testing before the decrement lets the unsigned counter
		// stop correctly at a start of 0: for 0 to 0 the body runs once, with i = 0.
		for (unsigned int i = end_idx + 1; i-- > start_idx;) {
			xen_add_to_physmap xatp = {DOMID_SELF, 0, XENMAPSPACE_grant_table, i,
						   (xen_hvm_resume_frames >> PAGE_SHIFT) + i};
			int rc = HYPERVISOR_memory_op(XENMEM_add_to_physmap, &xatp);
			if (rc) {
				printk(KERN_WARNING "grant table add_to_physmap failed, err=%d\n", rc);
				break;
			}
		}
		return 0;
	}
	// A PV guest asks for the full set of frames from 0 to end_idx, so start_idx plays no part on
	// this path.
	unsigned int nr = end_idx + 1;
	// Must not sleep: growth gets here under the spinlock, and resume with interrupts off.
	auto *frames = (unsigned long *)kmalloc(nr * sizeof(unsigned long), GFP_ATOMIC);
	if (!frames)
		return -ENOMEM;
	gnttab_setup_table setup = {};
	setup.dom = DOMID_SELF;
	setup.nr_frames = nr;
	setup.frame_list = (u32 *)frames;
	int rc = HYPERVISOR_grant_table_op(GNTTABOP_setup_table, &setup, 1);
	if (rc == -ENOSYS) {
		kfree(frames);
		return -ENOSYS;
	}
	BUG_ON(rc || setup.status != GNTST_okay);
	rc = arch_gnttab_map_shared(frames, nr, gnttab_max_grant_frames(), &shared);
	BUG_ON(rc);
	kfree(frames);
	return 0;
}

int grow_gnttab_list(unsigned int more_frames)
{
	unsigned int new_nr = nr_grant_frames + more_frames;
	// The total number of entries after growth, not the number added.
	unsigned int extra = new_nr * GREFS_PER_GRANT_FRAME;
	unsigned int nr_glist = nr_freelist_frames(nr_grant_frames);
	unsigned int new_glist = nr_freelist_frames(new_nr);

	// List pages are obtained before any count or link changes, so a failure leaves the free list
	// as it was. Often no page is needed, because one list page can cover several grant frames.
	for (unsigned int i = nr_glist; i < new_glist; i++) {
		gnttab_list[i] = (grant_ref_t *)__get_free_page(GFP_ATOMIC);
		if (!gnttab_list[i]) {
			while (i-- > nr_glist)
				free_page((unsigned long)gnttab_list[i]);
			return -ENOMEM;
		}
	}
	// Chains the new entries in front of the old free list. Going from 1 to 2 frames of 512,
	// entries 512 to 1022 each point to the next, 1023 points to the old head, and the count rises
	// by 512.
	unsigned int first = nr_grant_frames * GREFS_PER_GRANT_FRAME;
	for (unsigned int i = first; i < extra - 1; i++)
		gnttab_entry(i) = i + 1;
	gnttab_entry(extra - 1) = gnttab_free_head;
	gnttab_free_head = first;
	gnttab_free_count += extra - first;
	nr_grant_frames = new_nr;
	check_free_callbacks();
	return 0;
}

// Called with the lock held. Rounds the shortfall up to whole frames: at 512 entries per frame,
// 513 missing entries take 2 frames. The frames are mapped before their references join the free
// list, so no reference is handed out without an entry behind it.
int gnttab_expand(unsigned int req_entries)
{
	unsigned int cur = nr_grant_frames;
	unsigned int extra = (req_entries + GREFS_PER_GRANT_FRAME - 1) / GREFS_PER_GRANT_FRAME;
	if (cur + extra > gnttab_max_grant_frames())
		return -ENOSPC;
	int rc = gnttab_map(cur, cur + extra - 1);
	if (rc == 0)
		rc = grow_gnttab_list(extra);
	return rc;
}

// Returns the head of a private chain of count references, or a negative error. The count must be
// at least 1, because the head is detached in any case.
int get_free_entries(unsigned int count)
{
	spin_irqsave_guard g(&gnttab_list_lock);
	if (gnttab_free_count < count) {
		int rc = gnttab_expand(count - gnttab_free_count);
		if (rc < 0)
			return rc;
	}
	// With a free list of 8, 9, 10, 11 and a count of 3, head walks from 8 to 10, 11 becomes the
	// new free head, slot 10 gets the end marker and 8 is returned.
	grant_ref_t ref = gnttab_free_head, head = ref;
	gnttab_free_count -= count;
	while (count-- > 1)
		head = gnttab_entry(head);
	gnttab_free_head = gnttab_entry(head);
	gnttab_entry(head) = GNTTAB_LIST_END;
	return (int)ref;
}

void update_grant_entry(grant_ref_t ref, u16 domid, unsigned long frame, u16 flags)
{
	shared[ref].frame = (u32)frame;
	shared[ref].domid = domid;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	// The flags make the entry valid, so they are stored last; the fence and release order keep
	// the frame and domid stores ahead of them.
	__atomic_store_n(&shared[ref].flags, flags, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" {

void gnttab_grant_foreign_access_ref(grant_ref_t ref, u16 domid, unsigned long frame, int readonly)
{
	update_grant_entry(ref, domid, frame, GTF_permit_access | (readonly ? GTF_readonly : 0));
}
EXPORT_SYMBOL(gnttab_grant_foreign_access_ref);

int gnttab_grant_foreign_access(u16 domid, unsigned long frame, int readonly)
{
	int ref = get_free_entries(1);
	// Callers see -ENOSPC for every failure, including a lack of memory while growing.
	if (unlikely(ref < 0))
		return -ENOSPC;
	gnttab_grant_foreign_access_ref((grant_ref_t)ref, domid, frame, readonly);
	return ref;
}
EXPORT_SYMBOL(gnttab_grant_foreign_access);

int gnttab_query_foreign_access(grant_ref_t ref)
{
	return __atomic_load_n(&shared[ref].flags, __ATOMIC_ACQUIRE) & (GTF_reading | GTF_writing);
}
EXPORT_SYMBOL(gnttab_query_foreign_access);

int gnttab_end_foreign_access_ref(grant_ref_t ref, int)
{
	// Checking and clearing must be one step, as the other side may start using the grant in
	// between. A failed exchange reloads flags, so the in-use test is repeated on the fresh value.
	u16 flags = __atomic_load_n(&shared[ref].flags, __ATOMIC_ACQUIRE);
	do {
		if (flags & (GTF_reading | GTF_writing)) {
			printk(KERN_ALERT "WARNING: g.e. still in use!\n");
			return 0;
		}
	} while (!__atomic_compare_exchange_n(&shared[ref].flags, &flags, (u16)0, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	return 1;
}
EXPORT_SYMBOL(gnttab_end_foreign_access_ref);

void gnttab_end_foreign_access(grant_ref_t ref, int readonly, unsigned long page)
{
	if (gnttab_end_foreign_access_ref(ref, readonly)) {
		// The reference is recycled only after its flags were cleared; a page of 0 means there is
		// nothing to free.
		put_free_entry(ref);
		if (page)
			free_page(page);
	} else {
		// The other side still maps it: neither may be reused.
		printk(KERN_WARNING "WARNING: leaking g.e. and page still in use!\n");
	}
}
EXPORT_SYMBOL(gnttab_end_foreign_access);

void gnttab_grant_foreign_transfer_ref(grant_ref_t ref, u16 domid, unsigned long pfn)
{
	update_grant_entry(ref, domid, pfn, GTF_accept_transfer);
}
EXPORT_SYMBOL(gnttab_grant_foreign_transfer_ref);

int gnttab_grant_foreign_transfer(u16 domid, unsigned long pfn)
{
	int ref = get_free_entries(1);
	if (unlikely(ref < 0))
		return -ENOSPC;
	gnttab_grant_foreign_transfer_ref((grant_ref_t)ref, domid, pfn);
	return ref;
}
EXPORT_SYMBOL(gnttab_grant_foreign_transfer);

// Returns 0 if the transfer was withdrawn before Xen committed to it, otherwise the frame
// received. The reference itself stays allocated.
unsigned long gnttab_end_foreign_transfer_ref(grant_ref_t ref)
{
	u16 flags;
	// Not yet committed: reclaim the entry unless Xen commits meanwhile.
	while (!((flags = __atomic_load_n(&shared[ref].flags, __ATOMIC_ACQUIRE)) & GTF_transfer_committed)) {
		if (__atomic_compare_exchange_n(&shared[ref].flags, &flags, (u16)0, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return 0;
		cpu_relax();
	}
	// Once committed, the transfer can't be withdrawn, so this spins until Xen marks it completed;
	// the frame field is read only after that.
	while (!(__atomic_load_n(&shared[ref].flags, __ATOMIC_ACQUIRE) & GTF_transfer_completed))
		cpu_relax();
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	unsigned long frame = shared[ref].frame;
	// A frame of 0 would look like a withdrawn transfer to the caller.
	BUG_ON(frame == 0);
	return frame;
}
EXPORT_SYMBOL(gnttab_end_foreign_transfer_ref);

unsigned long gnttab_end_foreign_transfer(grant_ref_t ref)
{
	unsigned long frame = gnttab_end_foreign_transfer_ref(ref);
	put_free_entry(ref);
	return frame;
}
EXPORT_SYMBOL(gnttab_end_foreign_transfer);

void gnttab_free_grant_reference(grant_ref_t ref) { put_free_entry(ref); }
EXPORT_SYMBOL(gnttab_free_grant_reference);

void gnttab_free_grant_references(grant_ref_t head)
{
	if (head == GNTTAB_LIST_END)
		return;
	spin_irqsave_guard g(&gnttab_list_lock);
	grant_ref_t ref = head;
	// Walks to the tail to count the chain, then splices it whole in front of the free list. The
	// chain must end in GNTTAB_LIST_END.
	unsigned int count = 1;
	while (gnttab_entry(ref) != GNTTAB_LIST_END) {
		ref = gnttab_entry(ref);
		count++;
	}
	gnttab_entry(ref) = gnttab_free_head;
	gnttab_free_head = head;
	gnttab_free_count += count;
	check_free_callbacks();
}
EXPORT_SYMBOL(gnttab_free_grant_references);

int gnttab_alloc_grant_references(u16 count, grant_ref_t *head)
{
	// Taking references off the list always takes one: an empty chain takes none.
	if (!count) {
		*head = GNTTAB_LIST_END;
		return 0;
	}
	int h = get_free_entries(count);
	if (h < 0)
		return -ENOSPC;
	*head = (grant_ref_t)h;
	return 0;
}
EXPORT_SYMBOL(gnttab_alloc_grant_references);

int gnttab_empty_grant_references(const grant_ref_t *head) { return *head == GNTTAB_LIST_END; }
EXPORT_SYMBOL(gnttab_empty_grant_references);

// Takes the first reference off a private chain without the lock, so the caller must serialise use
// of its own head. Claiming the last one leaves the end marker in *head.
int gnttab_claim_grant_reference(grant_ref_t *head)
{
	grant_ref_t g = *head;
	if (unlikely(g == GNTTAB_LIST_END))
		return -ENOSPC;
	*head = gnttab_entry(g);
	return (int)g;
}
EXPORT_SYMBOL(gnttab_claim_grant_reference);

// Pushes a reference back onto the private chain; the global free count doesn't change until the
// chain is freed.
void gnttab_release_grant_reference(grant_ref_t *head, grant_ref_t release)
{
	gnttab_entry(release) = *head;
	*head = release;
}
EXPORT_SYMBOL(gnttab_release_grant_reference);

// The callback structure is linked in place, so it must stay valid until it has run or been
// cancelled. If enough references are already free, fn runs before this returns, with the lock
// held. A structure already queued keeps its earlier settings.
void gnttab_request_free_callback(gnttab_free_callback *callback, void (*fn)(void *), void *arg, u16 count)
{
	spin_irqsave_guard g(&gnttab_list_lock);
	if (callback_queued(callback))
		return;
	callback->fn = fn;
	callback->arg = arg;
	callback->count = count;
	callback->next = gnttab_free_callback_list;
	gnttab_free_callback_list = callback;
	check_free_callbacks();
}
EXPORT_SYMBOL(gnttab_request_free_callback);

void gnttab_cancel_free_callback(gnttab_free_callback *callback)
{
	// Callbacks run under this same lock, so none is in progress while the entry is unlinked.
	spin_irqsave_guard g(&gnttab_list_lock);
	for (gnttab_free_callback **pcb = &gnttab_free_callback_list; *pcb; pcb = &(*pcb)->next) {
		if (*pcb == callback) {
			*pcb = callback->next;
			callback->next = nullptr;
			break;
		}
	}
}
EXPORT_SYMBOL(gnttab_cancel_free_callback);

unsigned int gnttab_max_grant_frames(void)
{
	// Capped at the boot value because gnttab_list was sized for it: with 32 at boot and 64 now
	// the answer is 32, while 16 now gives 16.
	unsigned int xen_max = __max_nr_grant_frames();
	// Before the table is set up (the platform device reserving its window) Xen's word holds.
	if (boot_max_nr_grant_frames && xen_max > boot_max_nr_grant_frames)
		return boot_max_nr_grant_frames;
	return xen_max;
}
EXPORT_SYMBOL(gnttab_max_grant_frames);

int gnttab_resume(void)
{
	unsigned int max_nr_gframes = __max_nr_grant_frames();
	// The frames already in use must all fit under the current limit, or live references would
	// lose their entries.
	if (max_nr_gframes < nr_grant_frames)
		return -ENOSYS;
	if (xen_pv_domain())
		return gnttab_map(0, nr_grant_frames - 1);
	// Mapped once at the maximum size, so later growth and resumes reuse the same virtual window.
	if (!hvm_shared_map) {
		hvm_shared_map = ioremap_nocache(xen_hvm_resume_frames, PAGE_SIZE * max_nr_gframes);
		if (!hvm_shared_map) {
			printk(KERN_WARNING "Failed to ioremap gnttab share frames!");
			return -ENOMEM;
		}
		shared = (grant_entry *)hvm_shared_map;
	}
	gnttab_map(0, nr_grant_frames - 1);
	return 0;
}

int gnttab_suspend(void)
{
	arch_gnttab_unmap_shared(shared, nr_grant_frames);
	return 0;
}

int gnttab_init(void)
{
	nr_grant_frames = 1;
	// Must be set before gnttab_list is allocated, as it fixes how many list pages the array can
	// ever point to.
	boot_max_nr_grant_frames = __max_nr_grant_frames();
	unsigned int max_nr_glist_frames = nr_freelist_frames(boot_max_nr_grant_frames);
	unsigned int nr_init_grefs = nr_grant_frames * GREFS_PER_GRANT_FRAME;

	gnttab_list = (grant_ref_t **)kzalloc(max_nr_glist_frames * sizeof(grant_ref_t *), GFP_KERNEL);
	if (!gnttab_list)
		return -ENOMEM;
	unsigned int nr_glist = nr_freelist_frames(nr_grant_frames), i;
	for (i = 0; i < nr_glist; i++) {
		gnttab_list[i] = (grant_ref_t *)__get_free_page(GFP_KERNEL);
		if (!gnttab_list[i])
			goto ini_nomem;
	}
	if (gnttab_resume() < 0) {
		while (i--)
			free_page((unsigned long)gnttab_list[i]);
		kfree(gnttab_list);
		gnttab_list = nullptr;
		return -ENODEV;
	}
	// The chain starts past the reserved entries, so they are never handed out, and the free count
	// leaves them out too.
	for (grant_ref_t r = NR_RESERVED_ENTRIES; r < nr_init_grefs - 1; r++)
		gnttab_entry(r) = r + 1;
	gnttab_entry(nr_init_grefs - 1) = GNTTAB_LIST_END;
	gnttab_free_count = nr_init_grefs - NR_RESERVED_ENTRIES;
	gnttab_free_head = NR_RESERVED_ENTRIES;
	gnttab_free_callback_list = nullptr;
	printk("Grant table initialized\n");
	return 0;

ini_nomem:
	while (i--)
		free_page((unsigned long)gnttab_list[i]);
	kfree(gnttab_list);
	gnttab_list = nullptr;
	return -ENOMEM;
}
EXPORT_SYMBOL(gnttab_init);

int __gnttab_init(void)
{
	// An HVM guest needs xen_hvm_resume_frames set before its table can be mapped, so nothing is
	// done here and gnttab_init is left to be called later.
	if (xen_hvm_domain())
		return 0;
	if (!xen_pv_domain())
		return -ENODEV;
	return gnttab_init();
}
}

core_initcall(__gnttab_init);
