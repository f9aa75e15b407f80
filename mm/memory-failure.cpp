// Frames the hardware reports as corrupted (or that an administrator injects): the frame is
// marked poisoned so that it is never handed out again, taken off the LRU, unmapped from every
// process, and dropped from the page or swap cache where its contents can be had again.
// Processes that had it mapped are told early or find out when they touch it.
#include <asm/traps.h>
#include <quorv/backing-dev.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/swap.h>
#include "vmscan_internal.h"

extern "C" {
int sysctl_memory_failure_early_kill;
int sysctl_memory_failure_recovery = 1;
unsigned long mce_bad_pages;
}

namespace {

enum outcome { FAILED, DELAYED, IGNORED, RECOVERED };
const char *const action_name[] = {"Failed", "Delayed", "Ignored", "Recovered"};

// A process to signal: the page's address in it.
struct to_kill {
	list_head nd;
	task_struct *tsk;
	unsigned long addr;
	unsigned addr_valid : 1;
};

// Unmapping is retried this often before the mapping processes are killed instead.
constexpr int N_UNMAP_TRIES = 5;

void action_result(unsigned long pfn, const char *msg, int result)
{
	page *p = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
	printk(KERN_ERR "MCE %#lx: %s%s page recovery: %s\n", pfn, p && PageDirty(p) ? "dirty " : "", msg,
	       action_name[result]);
}

// Whether the task wants its signal as soon as the error is found.
bool task_early_kill(task_struct *tsk)
{
	if (!tsk->mm)
		return false;
	if (tsk->flags & PF_MCE_PROCESS)
		return (tsk->flags & PF_MCE_EARLY) != 0;
	return sysctl_memory_failure_early_kill != 0;
}

void add_to_kill(task_struct *tsk, page *p, vm_area_struct *vma, list_head *to_kill_list, to_kill **tkc)
{
	to_kill *tk;
	if (*tkc) {
		tk = *tkc;
		*tkc = nullptr;
	} else {
		tk = (to_kill *)kmalloc(sizeof(*tk), GFP_ATOMIC);
		if (!tk) {
			printk(KERN_ERR "MCE: Out of memory while machine check handling\n");
			return;
		}
	}
	tk->addr = page_address_in_vma(p, vma);
	tk->addr_valid = 1;
	if (tk->addr == (unsigned long)-EFAULT) {
		printk(KERN_DEBUG "MCE: Unable to find user space address %lx in %s\n", page_to_pfn(p), tsk->comm);
		tk->addr_valid = 0;
	}
	get_task_struct(tsk);
	tk->tsk = tsk;
	list_add_tail(&tk->nd, to_kill_list);
}

void collect_procs_anon(page *p, list_head *to_kill_list, to_kill **tkc)
{
	read_lock(&tasklist_lock);
	anon_vma *av = page_lock_anon_vma(p);
	if (av) {
		for (task_struct *tsk : list_entries(&init_task.tasks, &task_struct::tasks)) {
			if (!task_early_kill(tsk))
				continue;
			vm_area_struct *vma;
			list_for_each_entry(vma, &av->head, anon_vma_node) {
				if (vma->vm_mm == tsk->mm && page_mapped_in_vma(p, vma))
					add_to_kill(tsk, p, vma, to_kill_list, tkc);
			}
		}
		page_unlock_anon_vma(av);
	}
	read_unlock(&tasklist_lock);
}

void collect_procs_file(page *p, list_head *to_kill_list, to_kill **tkc)
{
	address_space *mapping = p->mapping;
	pgoff_t pgoff = p->index;
	read_lock(&tasklist_lock);
	spin_lock(&mapping->i_mmap_lock);
	for (task_struct *tsk : list_entries(&init_task.tasks, &task_struct::tasks)) {
		if (!task_early_kill(tsk))
			continue;
		vm_area_struct *vma;
		prio_tree_iter iter;
		vma_prio_tree_foreach(vma, &iter, &mapping->i_mmap, pgoff, pgoff) {
			if (vma->vm_mm == tsk->mm)
				add_to_kill(tsk, p, vma, to_kill_list, tkc);
		}
	}
	spin_unlock(&mapping->i_mmap_lock);
	read_unlock(&tasklist_lock);
}

// The processes that map the page and want to know now.
void collect_procs(page *p, list_head *to_kill_list)
{
	if (!p->mapping)
		return;
	to_kill *tk = (to_kill *)kmalloc(sizeof(*tk), GFP_NOIO);
	if (!tk)
		return;
	if (PageAnon(p))
		collect_procs_anon(p, to_kill_list, &tk);
	else
		collect_procs_file(p, to_kill_list, &tk);
	kfree(tk);
}

int kill_proc_ao(task_struct *t, unsigned long addr, unsigned long pfn)
{
	printk(KERN_ERR "MCE %#lx: Killing %s:%d early due to hardware memory corruption\n", pfn, t->comm,
	       t->pid);
	siginfo_t si;
	memset(&si, 0, sizeof(si));
	si.si_signo = SIGBUS;
	si.si_errno = 0;
	si.si_code = __SI_FAULT | BUS_MCEERR_AO;
	si.si_addr = (void __user *)addr;
	si.si_addr_lsb = PAGE_SHIFT;
	int ret = send_sig_info(SIGBUS, &si, t);
	if (ret < 0)
		printk(KERN_INFO "MCE: Error sending signal to %s:%d: %d\n", t->comm, t->pid, ret);
	return ret;
}

// Signals the collected processes when doit is set, and frees the records either way.
void kill_procs_ao(list_head *to_kill_list, bool doit, bool fail, unsigned long pfn)
{
	to_kill *tk, *next;
	list_for_each_entry_safe(tk, next, to_kill_list, nd) {
		if (doit) {
			if (fail || !tk->addr_valid) {
				printk(KERN_ERR "MCE %#lx: forcibly killing %s:%d because of failure to unmap "
						"corrupted page\n",
				       pfn, tk->tsk->comm, tk->tsk->pid);
				force_sig(SIGKILL, tk->tsk);
			} else if (kill_proc_ao(tk->tsk, tk->addr, pfn) < 0) {
				printk(KERN_ERR "MCE %#lx: Cannot send advisory machine check signal to %s:%d\n", pfn,
				       tk->tsk->comm, tk->tsk->pid);
			}
		}
		put_task_struct(tk->tsk);
		kfree(tk);
	}
}

// Removes the page from every user mapping; SWAP_SUCCESS when none is left.
int hwpoison_user_mappings(page *p, unsigned long pfn)
{
	if (PageReserved(p) || PageSlab(p) || !page_mapped(p))
		return SWAP_SUCCESS;
	if (PageCompound(p))
		return SWAP_FAIL;

	int ttu = TTU_UNMAP | TTU_IGNORE_MLOCK | TTU_IGNORE_ACCESS;
	if (PageSwapCache(p)) {
		printk(KERN_ERR "MCE %#lx: keeping poisoned page in swap cache\n", pfn);
		ttu |= TTU_IGNORE_HWPOISON;
	}
	// A clean page can be read again from its backing store: nobody loses data.
	bool kill = true;
	address_space *mapping = page_mapping(p);
	if (!PageDirty(p) && mapping && mapping_cap_writeback_dirty(mapping)) {
		if (page_mkclean(p)) {
			SetPageDirty(p);
		} else {
			kill = false;
			ttu |= TTU_IGNORE_HWPOISON;
			printk(KERN_INFO "MCE %#lx: corrupted page was clean: dropped without side effects\n", pfn);
		}
	}

	LIST_HEAD(tokill);
	if (kill)
		collect_procs(p, &tokill);

	int ret = SWAP_FAIL;
	for (int i = 0; i < N_UNMAP_TRIES; i++) {
		ret = try_to_unmap(p, (enum ttu_flags)ttu);
		if (ret == SWAP_SUCCESS)
			break;
		printk(KERN_DEBUG "MCE %#lx: try_to_unmap retry needed %d\n", pfn, ret);
	}
	if (ret != SWAP_SUCCESS)
		printk(KERN_ERR "MCE %#lx: failed to unmap page (mapcount=%d)\n", pfn, page_mapcount(p));

	// Only lost data is worth a signal.
	kill_procs_ao(&tokill, PageDirty(p), ret != SWAP_SUCCESS, pfn);
	return ret;
}

int me_kernel(page *, unsigned long) { return DELAYED; }
int me_ignore(page *, unsigned long) { return IGNORED; }
int me_free(page *, unsigned long) { return DELAYED; }
int me_huge_page(page *, unsigned long) { return FAILED; }

int me_unknown(page *, unsigned long pfn)
{
	printk(KERN_ERR "MCE %#lx: Unknown page state\n", pfn);
	return FAILED;
}

int me_pagecache_clean(page *p, unsigned long pfn)
{
	// Unmapped, the reference held here is the anonymous page's last.
	if (PageAnon(p))
		return RECOVERED;
	address_space *mapping = page_mapping(p);
	if (!mapping)
		return FAILED;
	if (mapping->a_ops->error_remove_page) {
		int err = mapping->a_ops->error_remove_page(mapping, p);
		if (err != 0) {
			printk(KERN_INFO "MCE %#lx: Failed to punch page: %d\n", pfn, err);
			return FAILED;
		}
		if (PagePrivate(p) && !try_to_release_page(p, GFP_NOIO)) {
			printk(KERN_DEBUG "MCE %#lx: failed to release buffers\n", pfn);
			return FAILED;
		}
		return RECOVERED;
	}
	if (invalidate_inode_page(p))
		return RECOVERED;
	printk(KERN_INFO "MCE %#lx: Failed to invalidate\n", pfn);
	return FAILED;
}

// The data is lost: the next write or sync of the file reports it.
int me_pagecache_dirty(page *p, unsigned long pfn)
{
	SetPageError(p);
	address_space *mapping = page_mapping(p);
	if (mapping)
		mapping_set_error(mapping, EIO);
	return me_pagecache_clean(p, pfn);
}

int me_swapcache_dirty(page *p, unsigned long)
{
	ClearPageDirty(p);
	ClearPageUptodate(p);
	return DELAYED;
}

int me_swapcache_clean(page *p, unsigned long)
{
	delete_from_swap_cache(p);
	return RECOVERED;
}

constexpr unsigned long pg(int bit) { return 1UL << bit; }
constexpr unsigned long dirty = pg(PG_dirty);
constexpr unsigned long sc = pg(PG_swapcache);
constexpr unsigned long unevict = pg(PG_unevictable);
constexpr unsigned long mlock = pg(PG_mlocked);
constexpr unsigned long lru = pg(PG_lru);

struct page_state {
	unsigned long mask;
	unsigned long res;
	const char *msg;
	int (*action)(page *p, unsigned long pfn);
};

// The first row whose bits match decides; the last matches every page.
const page_state error_states[] = {
	{pg(PG_reserved), pg(PG_reserved), "reserved kernel", me_ignore},
	{pg(PG_buddy), pg(PG_buddy), "free kernel", me_free},
	{pg(PG_slab), pg(PG_slab), "kernel slab", me_kernel},
	{pg(PG_head), pg(PG_head), "huge", me_huge_page},
	{pg(PG_tail), pg(PG_tail), "huge", me_huge_page},
	{sc | dirty, sc | dirty, "swapcache", me_swapcache_dirty},
	{sc | dirty, sc, "swapcache", me_swapcache_clean},
	{unevict | dirty, unevict | dirty, "unevictable LRU", me_pagecache_dirty},
	{unevict, unevict, "unevictable LRU", me_pagecache_clean},
	{mlock | dirty, mlock | dirty, "mlocked LRU", me_pagecache_dirty},
	{mlock, mlock, "mlocked LRU", me_pagecache_clean},
	{lru | dirty, lru | dirty, "LRU", me_pagecache_dirty},
	{lru | dirty, lru, "clean LRU", me_pagecache_clean},
	{0, 0, "unknown page state", me_unknown},
};

int page_action(const page_state *ps, page *p, unsigned long pfn, int ref)
{
	int result = ps->action(p, pfn);
	action_result(pfn, ps->msg, result);
	int count = page_count(p) - 1 - ref;
	if (count != 0)
		printk(KERN_ERR "MCE %#lx: %s page still referenced by %d users\n", pfn, ps->msg, count);
	return result == RECOVERED ? 0 : -EBUSY;
}


}  // namespace

extern "C" {
int __memory_failure(unsigned long pfn, int trapno, int ref)
{
	if (!sysctl_memory_failure_recovery)
		panic("Memory failure from trap %d on page %lx", trapno, pfn);
	if (!pfn_valid(pfn)) {
		action_result(pfn, "memory outside kernel control", IGNORED);
		return -EIO;
	}
	page *p = pfn_to_page(pfn);
	if (TestSetPageHWPoison(p)) {
		action_result(pfn, "already hardware poisoned", IGNORED);
		return 0;
	}
	__atomic_add_fetch(&mce_bad_pages, 1, __ATOMIC_RELAXED);

	// A page nobody holds is free (or part of a block the allocator handed out whole).
	page *hpage = compound_head(p);
	if (!get_page_unless_zero(hpage)) {
		action_result(pfn, "free or high order kernel", IGNORED);
		return is_free_buddy_page(p) ? 0 : -EBUSY;
	}

	if (!PageLRU(p))
		lru_add_drain_all();
	unsigned long lru_flag = p->flags & lru;
	if (isolate_lru_page(p)) {
		action_result(pfn, "non LRU", IGNORED);
		put_page(p);
		return -EBUSY;
	}
	// The isolation holds its own reference.
	put_page(p);

	cond_resched();
	lock_page_nosync(p);
	wait_on_page_writeback(p);

	int res;
	if (hwpoison_user_mappings(p, pfn) != SWAP_SUCCESS) {
		printk(KERN_ERR "MCE %#lx: cannot unmap page, give up\n", pfn);
		res = -EBUSY;
	} else if (lru_flag && !PageSwapCache(p) && p->mapping == nullptr) {
		// Truncated while we waited for the lock.
		action_result(pfn, "already truncated LRU", IGNORED);
		res = 0;
	} else {
		res = -EBUSY;
		for (const page_state &ps : error_states) {
			if (((p->flags | lru_flag) & ps.mask) == ps.res) {
				res = page_action(&ps, p, pfn, ref);
				break;
			}
		}
	}
	unlock_page(p);
	return res;
}

void memory_failure(unsigned long pfn, int trapno) { __memory_failure(pfn, trapno, 0); }
}
