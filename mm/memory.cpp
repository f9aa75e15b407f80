// The page-fault core: resolving a fault on a user address down to its page-table entry
// (anonymous pages, the shared zero page, file pages, copy-on-write), the page-table levels
// made on demand, and the reports of corrupt entries.
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <quorv/delayacct.h>
#include <quorv/hugetlb.h>
#include <quorv/beancounter.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/gfp.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kallsyms.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/pte_map.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>

extern "C" {
unsigned long zero_pfn;
}

namespace {
// User pages: movable, from high memory; zeroed ones for fresh anonymous memory.
constexpr gfp_t USER_PAGE_GFP = GFP_HIGHUSER_MOVABLE;
constexpr gfp_t USER_ZERO_PAGE_GFP = GFP_HIGHUSER_MOVABLE | GFP_ZERO;
static_assert(USER_PAGE_GFP == 0x200da && USER_ZERO_PAGE_GFP == 0x280da);

// The page-fault event of the general virtinfo chain and the answer bits it may give.
constexpr unsigned long VIRTINFO_PAGEFAULT = 11;
constexpr int VIRTINFO_PF_HANDLED = 0x1;
constexpr int VIRTINFO_PF_SIGBUS = 0x2;
// The beancounter flag that sends every fault through the chain.
constexpr unsigned long UB_AFLAG_NOTIF_PAGEIN = 0x1;

// The bad-entry report limiter: 60 reports a minute, then only a count.
unsigned long bad_resume;
unsigned long bad_shown;
unsigned long bad_suppressed;

inline void rss_add(atomic_t *counter, int n) { __atomic_add_fetch(&counter->counter, n, __ATOMIC_RELAXED); }

inline pgd_t *user_pgd_offset(mm_struct *mm, unsigned long address) { return mm->pgd + pgd_index(address); }

inline bool is_zero_pfn(unsigned long pfn) { return pfn == zero_pfn; }

inline pte_t maybe_mkwrite(pte_t pte, const vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pte = pte_mkwrite(pte);
	return pte;
}

inline bool vma_shared_writable(const vm_area_struct *vma)
{
	return (vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED);
}

// The copy behind a copy-on-write break. Without a source page (a raw frame) the bytes come
// from the user address; a frame that cannot be read gives zeros rather than stale data.
void cow_user_page(page *dst, page *src, unsigned long va, vm_area_struct *vma)
{
	if (likely(src)) {
		copy_user_highpage(dst, src, va, vma);
		return;
	}
	void *kaddr = kmap_atomic(dst, KM_USER0);
	if (__copy_from_user_inatomic(kaddr, (const void __user *)(va & PAGE_MASK), PAGE_SIZE))
		memset(kaddr, 0, PAGE_SIZE);
	kunmap_atomic(kaddr, KM_USER0);
}

// A locked region's file page loses its mlocked state once a private copy replaces it.
void clear_page_mlock(page *pg)
{
	if (TestClearPageMlocked(pg))
		__clear_page_mlock(pg);
}

// The container's say on this fault: -1 to go on, else the result to return.
int pagefault_container_hook(mm_struct *mm)
{
	task_struct *tsk = current;
	bool notify = (mm->mm_ub && (mm->mm_ub->ub_aflags & UB_AFLAG_NOTIF_PAGEIN)) ||
		      tsk->task_bc.pgfault_allot == 0;
	if (!notify) {
		tsk->task_bc.pgfault_allot--;
		return -1;
	}
	int ret = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_PAGEFAULT, (void *)1);
	if (ret & VIRTINFO_PF_SIGBUS)
		return VM_FAULT_SIGBUS;
	if (ret & VIRTINFO_PF_HANDLED)
		return 0;
	return -1;
}

// The share record a fault may need, taken before the entry's lock; an unaccounted space
// needs none. Nonzero when it cannot be had.
int fault_pb_alloc(mm_struct *mm, page_beancounter **pbc)
{
	*pbc = nullptr;
	return mm->mm_ub ? pb_alloc(pbc) : 0;
}

// A page about to carry mapping shares must not still carry a kernel-memory charge in the
// same slot: that charge is dropped, with a warning the first time.
void drop_kernel_page_charge(page *pg)
{
	user_beancounter *ub = pg->bc.page_ub;
	if (unlikely(ub && ub->ub_magic == UB_MAGIC)) {
		WARN_ONCE(1, "page of a mapping still charged as kernel memory\n");
		ub_page_uncharge(pg, 0);
	}
}

// Keeps one unmapped page below every grow-down stack: a fault on the stack's first page
// with a foreign region right below is refused, otherwise the stack grows by a page.
int check_stack_guard_page(vm_area_struct *vma, unsigned long address)
{
	address &= PAGE_MASK;
	if (!(vma->vm_flags & VM_GROWSDOWN) || address != vma->vm_start)
		return 0;
	vm_area_struct *prev = vma->vm_prev;
	if (prev && prev->vm_end == address)
		return (prev->vm_flags & VM_GROWSDOWN) ? 0 : -ENOMEM;
	if (address >= PAGE_SIZE)
		expand_stack(vma, address - PAGE_SIZE);
	return 0;
}

int do_anonymous_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table,
		      pmd_t *pmd, unsigned int flags)
{
	spinlock_t *ptl;
	page *pg = nullptr;
	page_beancounter *pbc = nullptr;
	pte_t entry;

	pte_unmap(page_table);
	if (check_stack_guard_page(vma, address) < 0)
		return VM_FAULT_SIGBUS;

	if (!(flags & FAULT_FLAG_WRITE)) {
		// Reads of untouched memory share the zero page until the first write.
		entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot.pgprot));
	} else {
		if (unlikely(fault_pb_alloc(mm, &pbc)))
			return VM_FAULT_OOM;
		if (unlikely(anon_vma_prepare(vma))) {
			pb_free(&pbc);
			return VM_FAULT_OOM;
		}
		pg = alloc_page(USER_ZERO_PAGE_GFP);
		if (!pg) {
			pb_free(&pbc);
			return VM_FAULT_OOM;
		}
		SetPageUptodate(pg);
		entry = mk_pte(pg, vma->vm_page_prot);
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite(pte_mkdirty(entry));
	}

	page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
	if (!pte_none(*page_table)) {
		if (pg)
			put_page(pg);
		pte_unmap_unlock(page_table, ptl);
		pb_free(&pbc);
		return 0;
	}
	if (pg) {
		rss_add(&mm->_anon_rss, 1);
		page_add_new_anon_rmap(pg, vma, address);
		pb_add_ref(pg, mm, &pbc);
		ub_unused_privvm_sub(mm, vma, 1);
	}
	set_pte_at(mm, address, page_table, entry);
	pte_unmap_unlock(page_table, ptl);
	pb_free(&pbc);
	return 0;
}

// The page from the region's fault operation, mapped at address; a write to a private
// mapping maps a private copy of it.
int fault_map_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pmd_t *pmd,
		   unsigned long pgoff, unsigned int flags, pte_t orig_pte, page_beancounter **pbc)
{
	vm_fault vmf = {flags, pgoff, (void __user *)(address & PAGE_MASK), nullptr};
	int ret = vma->vm_ops->fault(vma, &vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))
		return ret;

	if (unlikely(PageHWPoison(vmf.page))) {
		if (ret & VM_FAULT_LOCKED)
			unlock_page(vmf.page);
		put_page(vmf.page);
		return VM_FAULT_HWPOISON;
	}
	if (!(ret & VM_FAULT_LOCKED))
		lock_page(vmf.page);

	page *pg = vmf.page;  // what gets mapped
	page *dirty_page = nullptr;
	bool anon = false;  // pg is a private copy of vmf.page
	bool page_mkwrite = false;
	spinlock_t *ptl;
	pte_t *page_table;

	if (flags & FAULT_FLAG_WRITE) {
		if (!(vma->vm_flags & VM_SHARED)) {
			anon = true;
			if (unlikely(anon_vma_prepare(vma))) {
				ret = VM_FAULT_OOM;
				goto out;
			}
			pg = alloc_page(USER_PAGE_GFP);
			if (!pg) {
				ret = VM_FAULT_OOM;
				goto out;
			}
			if (vma->vm_flags & VM_LOCKED)
				clear_page_mlock(vmf.page);
			copy_user_highpage(pg, vmf.page, address, vma);
			SetPageUptodate(pg);
		} else if (vma->vm_ops->page_mkwrite) {
			unlock_page(pg);
			vmf.flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
			int tmp = vma->vm_ops->page_mkwrite(vma, &vmf);
			if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
				put_page(pg);
				return tmp;
			}
			if (!(tmp & VM_FAULT_LOCKED)) {
				lock_page(pg);
				if (!pg->mapping) {
					// Truncated meanwhile: the fault is retried.
					unlock_page(pg);
					put_page(pg);
					return 0;
				}
			}
			page_mkwrite = true;
		}
	}

	page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
	if (likely(pte_same(*page_table, orig_pte))) {
		pte_t entry = mk_pte(pg, vma->vm_page_prot);
		if (flags & FAULT_FLAG_WRITE)
			entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		if (anon) {
			rss_add(&mm->_anon_rss, 1);
			page_add_new_anon_rmap(pg, vma, address);
		} else {
			rss_add(&mm->_file_rss, 1);
			page_add_file_rmap(pg);
			if (flags & FAULT_FLAG_WRITE) {
				dirty_page = pg;
				get_page(dirty_page);
			}
		}
		set_pte_at(mm, address, page_table, entry);
		drop_kernel_page_charge(pg);
		pb_add_ref(pg, mm, pbc);
		ub_unused_privvm_sub(mm, vma, 1);
	} else if (anon) {
		put_page(pg);
	} else {
		// The file page is released below like a copied one.
		anon = true;
	}
	pte_unmap_unlock(page_table, ptl);

out:
	if (dirty_page) {
		address_space *mapping = dirty_page->mapping;
		if (set_page_dirty(dirty_page))
			page_mkwrite = true;
		unlock_page(dirty_page);
		put_page(dirty_page);
		if (page_mkwrite && mapping)
			balance_dirty_pages_ratelimited(mapping);
		if (vma->vm_file)
			file_update_time(vma->vm_file);
	} else {
		unlock_page(vmf.page);
		if (anon)
			put_page(vmf.page);
	}
	return ret;
}

int __do_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, pmd_t *pmd, unsigned long pgoff,
	       unsigned int flags, pte_t orig_pte)
{
	page_beancounter *pbc;
	if (unlikely(fault_pb_alloc(mm, &pbc)))
		return VM_FAULT_OOM;
	int ret = fault_map_page(mm, vma, address, pmd, pgoff, flags, orig_pte, &pbc);
	pb_free(&pbc);
	return ret;
}

int do_linear_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table,
		    pmd_t *pmd, unsigned int flags, pte_t orig_pte)
{
	unsigned long pgoff = (((address & PAGE_MASK) - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	pte_unmap(page_table);
	return __do_fault(mm, vma, address, pmd, pgoff, flags, orig_pte);
}

int do_nonlinear_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table,
		       pmd_t *pmd, unsigned int flags, pte_t orig_pte)
{
	flags |= FAULT_FLAG_NONLINEAR;
	if (!pte_unmap_same(mm, pmd, page_table, orig_pte))
		return 0;
	if (unlikely(!(vma->vm_flags & VM_NONLINEAR))) {
		// A file entry in a linear region: the table is corrupt.
		print_bad_pte(vma, address, orig_pte, nullptr);
		return VM_FAULT_SIGBUS;
	}
	return __do_fault(mm, vma, address, pmd, pte_to_pgoff(orig_pte), flags, orig_pte);
}

int do_wp_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table, pmd_t *pmd,
	       spinlock_t *ptl, pte_t orig_pte);

// A swap entry: the page comes from the swap cache, or is read from its slot with its
// neighbours. A poisoned-page entry gives the poison result, any other non-swap entry is
// corrupt.
int do_swap_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table,
		 pmd_t *pmd, unsigned int flags, pte_t orig_pte)
{
	spinlock_t *ptl;
	page_beancounter *pbc = nullptr;
	int ret = 0;
	pte_t pte;

	if (!pte_unmap_same(mm, pmd, page_table, orig_pte))
		return 0;
	swp_entry_t entry = pte_to_swp_entry(orig_pte);
	if (unlikely(non_swap_entry(entry))) {
		if (is_hwpoison_entry(entry))
			return VM_FAULT_HWPOISON;
		print_bad_pte(vma, address, orig_pte, nullptr);
		return VM_FAULT_SIGBUS;
	}
	// The block I/O waits until the page is locked are a swap-in's.
	delayacct_set_flag(DELAYACCT_PF_SWAPIN);
	page *pg = lookup_swap_cache(entry);
	if (!pg) {
		grab_swap_token(mm);
		pg = swapin_readahead(entry, USER_PAGE_GFP, vma, address);
		if (!pg) {
			delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
			// Another fault may have brought it in meanwhile.
			page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
			if (likely(pte_same(*page_table, orig_pte)))
				ret = VM_FAULT_OOM;
			pte_unmap_unlock(page_table, ptl);
			return ret;
		}
		ret = VM_FAULT_MAJOR;
		count_vm_event(PGMAJFAULT);
	}
	if (unlikely(fault_pb_alloc(mm, &pbc))) {
		delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
		put_page(pg);
		return VM_FAULT_OOM;
	}
	lock_page(pg);
	delayacct_clear_flag(DELAYACCT_PF_SWAPIN);

	page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
	if (unlikely(!pte_same(*page_table, orig_pte)))
		goto out_nomap;
	if (unlikely(!PageUptodate(pg))) {
		ret = VM_FAULT_SIGBUS;
		goto out_nomap;
	}

	rss_add(&mm->_anon_rss, 1);
	ub_percpu_add(mm->mm_ub, &ub_percpu_struct::swapin, 1);
	pte = mk_pte(pg, vma->vm_page_prot);
	if ((flags & FAULT_FLAG_WRITE) && reuse_swap_page(pg)) {
		pte = maybe_mkwrite(pte_mkdirty(pte), vma);
		flags &= ~FAULT_FLAG_WRITE;
	}
	set_pte_at(mm, address, page_table, pte);
	page_add_anon_rmap(pg, vma, address);
	pb_add_ref(pg, mm, &pbc);
	ub_unused_privvm_sub(mm, vma, 1);

	swap_free(entry);
	// Keep the slot only while it is worth it: swap is not filling up, the page may go again,
	// and its area can take the page back.
	if (vm_swap_full() || (vma->vm_flags & VM_LOCKED) || PageMlocked(pg) || swap_readonly(pg))
		try_to_free_swap(pg);
	unlock_page(pg);
	pb_free(&pbc);

	if (flags & FAULT_FLAG_WRITE) {
		ret |= do_wp_page(mm, vma, address, page_table, pmd, ptl, pte);
		if (ret & VM_FAULT_ERROR)
			ret &= VM_FAULT_ERROR;
		return ret;
	}
	pte_unmap_unlock(page_table, ptl);
	return ret;

out_nomap:
	pte_unmap_unlock(page_table, ptl);
	unlock_page(pg);
	put_page(pg);
	pb_free(&pbc);
	return ret;
}

// A write to a present read-only entry, entered with the entry's lock held: the page is made
// writable in place when nobody else can see it (or the mapping is shared), else copied.
// The private copy a write fault gives: zeroed for the zero page, else the old page's bytes.
static page *alloc_cow_page(vm_area_struct *vma, unsigned long address, pte_t orig_pte, page *old_page)
{
	page *new_page;
	if (is_zero_pfn(pte_pfn(orig_pte))) {
		new_page = alloc_page(USER_ZERO_PAGE_GFP);
		if (!new_page)
			return nullptr;
	} else {
		new_page = alloc_page(USER_PAGE_GFP);
		if (!new_page)
			return nullptr;
		cow_user_page(new_page, old_page, address, vma);
	}
	SetPageUptodate(new_page);
	return new_page;
}

// A write to a shared page made writable in place: the page is dirtied (by the file system's
// page_mkwrite, which left it locked, or here) and the writer paced; the file's times move.
static void finish_shared_write(vm_area_struct *vma, page *dirty_page, bool page_mkwrite)
{
	if (!page_mkwrite) {
		wait_on_page_locked(dirty_page);
		set_page_dirty_balance(dirty_page, 0);
	}
	put_page(dirty_page);
	if (page_mkwrite) {
		address_space *mapping = dirty_page->mapping;
		set_page_dirty(dirty_page);
		unlock_page(dirty_page);
		put_page(dirty_page);
		if (mapping)
			balance_dirty_pages_ratelimited(mapping);
	}
	if (vma->vm_file)
		file_update_time(vma->vm_file);
}

int do_wp_page(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *page_table, pmd_t *pmd,
	       spinlock_t *ptl, pte_t orig_pte)
{
	page *old_page, *new_page;
	page *dirty_page = nullptr;
	page_beancounter *pbc = nullptr;
	bool reuse = false, page_mkwrite = false;
	int ret = 0;
	pte_t entry;

	old_page = vm_normal_page(vma, address, orig_pte);
	if (!old_page) {
		// A raw frame or the zero page.
		if (vma_shared_writable(vma))
			goto reuse;
		goto gotten;
	}

	if (PageAnon(old_page)) {
		if (!trylock_page(old_page)) {
			get_page(old_page);
			pte_unmap_unlock(page_table, ptl);
			lock_page(old_page);
			page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
			if (!pte_same(*page_table, orig_pte)) {
				unlock_page(old_page);
				put_page(old_page);
				goto unlock;
			}
			put_page(old_page);
		}
		reuse = reuse_swap_page(old_page);
		unlock_page(old_page);
	} else if (vma_shared_writable(vma)) {
		if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
			get_page(old_page);
			pte_unmap_unlock(page_table, ptl);
			vm_fault vmf = {FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE, old_page->index,
					(void __user *)(address & PAGE_MASK), old_page};
			int tmp = vma->vm_ops->page_mkwrite(vma, &vmf);
			if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
				put_page(old_page);
				return tmp;
			}
			if (!(tmp & VM_FAULT_LOCKED)) {
				lock_page(old_page);
				if (!old_page->mapping) {
					unlock_page(old_page);
					put_page(old_page);
					return 0;
				}
			}
			page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
			if (!pte_same(*page_table, orig_pte)) {
				unlock_page(old_page);
				put_page(old_page);
				goto unlock;
			}
			page_mkwrite = true;
		}
		dirty_page = old_page;
		get_page(dirty_page);
		reuse = true;
	}

	if (reuse) {
	reuse:
		if (old_page)
			ClearPageChecked(old_page);  // PG_owner_priv_1
		entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(orig_pte)), vma);
		ptep_set_access_flags(vma, address, page_table, entry, 1);
		ret |= VM_FAULT_WRITE;
		goto unlock;
	}

	get_page(old_page);
gotten:
	pte_unmap_unlock(page_table, ptl);

	if (unlikely(fault_pb_alloc(mm, &pbc)))
		goto oom;
	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	new_page = alloc_cow_page(vma, address, orig_pte, old_page);
	if (!new_page)
		goto oom;
	if ((vma->vm_flags & VM_LOCKED) && old_page) {
		lock_page(old_page);
		clear_page_mlock(old_page);
		unlock_page(old_page);
	}

	page_table = pte_offset_map_lock(mm, pmd, address, &ptl);
	if (likely(pte_same(*page_table, orig_pte))) {
		if (old_page) {
			pb_remove_ref(old_page, mm);
			if (!PageAnon(old_page)) {
				rss_add(&mm->_file_rss, -1);
				rss_add(&mm->_anon_rss, 1);
			}
		} else {
			ub_unused_privvm_sub(mm, vma, 1);
			rss_add(&mm->_anon_rss, 1);
		}
		entry = maybe_mkwrite(pte_mkdirty(mk_pte(new_page, vma->vm_page_prot)), vma);
		// The old entry goes (and out of every TLB) before the new one is visible.
		ptep_clear_flush(vma, address, page_table);
		page_add_new_anon_rmap(new_page, vma, address);
		pb_add_ref(new_page, mm, &pbc);
		set_pte_at(mm, address, page_table, entry);
		// A mirroring driver still maps the old page: it must follow the switch.
		mmu_notifier_change_pte(mm, address, entry);
		if (old_page)
			page_remove_rmap(old_page);
		// The reference released below is now the old page's mapping one.
		new_page = old_page;
		ret |= VM_FAULT_WRITE;
	}
	if (new_page)
		put_page(new_page);
	if (old_page)
		put_page(old_page);
unlock:
	pte_unmap_unlock(page_table, ptl);
	pb_free(&pbc);
	if (dirty_page)
		finish_shared_write(vma, dirty_page, page_mkwrite);
	return ret;
oom:
	pb_free(&pbc);
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

int handle_pte_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, pte_t *pte, pmd_t *pmd,
		     unsigned int flags)
{
	pte_t entry = *pte;
	if (!pte_present(entry)) {
		if (pte_none(entry)) {
			if (vma->vm_ops && vma->vm_ops->fault)
				return do_linear_fault(mm, vma, address, pte, pmd, flags, entry);
			return do_anonymous_page(mm, vma, address, pte, pmd, flags);
		}
		if (pte_file(entry))
			return do_nonlinear_fault(mm, vma, address, pte, pmd, flags, entry);
		return do_swap_page(mm, vma, address, pte, pmd, flags, entry);
	}

	spinlock_t *ptl = pte_lockptr(mm, pmd);
	spin_lock(ptl);
	if (unlikely(!pte_same(*pte, entry)))
		goto unlock;
	if (flags & FAULT_FLAG_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(mm, vma, address, pte, pmd, ptl, entry);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (!ptep_set_access_flags(vma, address, pte, entry, flags & FAULT_FLAG_WRITE)) {
		// Nothing changed: a stale, stricter TLB entry made this write fault.
		if (flags & FAULT_FLAG_WRITE)
			flush_tlb_page(vma, address);
	}
unlock:
	pte_unmap_unlock(pte, ptl);
	return 0;
}

void print_symbol_of(const char *fmt, const void *addr)
{
	char name[KSYM_SYMBOL_LEN];
	sprint_symbol(name, (unsigned long)addr);
	printk(fmt, name);
}

}  // namespace

extern "C" {

int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	int hook = pagefault_container_hook(mm);
	if (hook >= 0)
		return hook;

	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);

	if (unlikely(vma->vm_flags & VM_HUGETLB))
		return hugetlb_fault(mm, vma, address, flags);

	pgd_t *pgd = user_pgd_offset(mm, address);
	pud_t *pud = pud_alloc(mm, pgd, address);
	if (!pud)
		return VM_FAULT_OOM;
	pmd_t *pmd = pmd_alloc(mm, pud, address);
	if (!pmd)
		return VM_FAULT_OOM;
	pte_t *pte = pte_alloc_map(mm, pmd, address);
	if (!pte)
		return VM_FAULT_OOM;
	return handle_pte_fault(mm, vma, address, pte, pmd, flags);
}

page *vm_normal_page(vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);
	if (pte_special(pte)) {
		if (!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) && !is_zero_pfn(pfn))
			print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	if (unlikely(pfn > highest_memmap_pfn || !pfn_valid(pfn))) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

void print_bad_pte(vm_area_struct *vma, unsigned long addr, pte_t pte, page *pg)
{
	pmd_t *pmd = pmd_lookup(user_pgd_offset(vma->vm_mm, addr), addr);
	u64 pmdval = pmd ? pmd_val(*pmd) : 0;

	// At most 60 reports a minute; the rest are counted and the count told later.
	if (bad_shown == 60) {
		if (time_before(jiffies, bad_resume)) {
			bad_suppressed++;
			return;
		}
		if (bad_suppressed)
			printk(KERN_ALERT "BUG: Bad page map: %lu messages suppressed\n", bad_suppressed);
		bad_suppressed = 0;
		bad_shown = 0;
	}
	if (bad_shown++ == 0)
		bad_resume = jiffies + 60 * HZ;

	address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	unsigned long index = (((addr & PAGE_MASK) - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;

	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", current->comm,
	       (unsigned long long)pte.pte, (unsigned long long)pmdval);
	if (pg)
		printk(KERN_ALERT "page:%p flags:%p count:%d mapcount:%d mapping:%p index:%lx\n", (void *)pg,
		       (void *)pg->flags, page_count(pg), page_mapcount(pg), (void *)pg->mapping, pg->index);
	printk(KERN_ALERT "addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n", (void *)addr,
	       vma->vm_flags, (void *)vma->anon_vma, (void *)mapping, index);
	if (vma->vm_ops)
		print_symbol_of(KERN_ALERT "vma->vm_ops->fault: %s\n", (const void *)vma->vm_ops->fault);
	if (vma->vm_file && vma->vm_file->f_op)
		print_symbol_of(KERN_ALERT "vma->vm_file->f_op->mmap: %s\n",
				(const void *)vma->vm_file->f_op->mmap);
	dump_stack();
	add_taint(TAINT_BAD_PAGE);
}

int __pte_alloc(mm_struct *mm, pmd_t *pmd, unsigned long address)
{
	page *table = pte_alloc_one(mm, address);
	if (!table)
		return -ENOMEM;
	// The zeroed table must be visible before the entry pointing at it.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	spin_lock(&mm->page_table_lock);
	if (!pmd_present(*pmd)) {
		mm->nr_ptes++;
		pmd_populate(mm, pmd, table);
		table = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (table)
		pte_free(mm, table);
	return 0;
}

void copy_user_highpage(page *to, page *from, unsigned long, vm_area_struct *)
{
	char *vfrom = (char *)kmap_atomic(from, KM_USER0);
	char *vto = (char *)kmap_atomic(to, KM_USER1);
	memcpy(vto, vfrom, PAGE_SIZE);
	kunmap_atomic(vto, KM_USER1);
	kunmap_atomic(vfrom, KM_USER0);
}

int pte_unmap_same(mm_struct *mm, pmd_t *pmd, pte_t *page_table, pte_t orig_pte)
{
	// 64-bit entries are read in two halves: only under the lock is the comparison sound.
	spinlock_t *ptl = pte_lockptr(mm, pmd);
	spin_lock(ptl);
	int same = pte_same(*page_table, orig_pte);
	spin_unlock(ptl);
	pte_unmap(page_table);
	return same;
}

void init_zero_pfn(void)
{
	unsigned long zero = get_zeroed_page(GFP_KERNEL);
	if (!zero)
		panic("Cannot allocate the zero page");
	SetPageReserved(virt_to_page((void *)zero));
	zero_pfn = virt_to_pfn((void *)zero);
}

}  // extern "C"

namespace {
int zero_pfn_initcall(void)
{
	init_zero_pfn();
	return 0;
}
}  // namespace
core_initcall(zero_pfn_initcall);
