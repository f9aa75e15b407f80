// Accounting of address spaces: the per-kind page counters, the address-space limit and the
// overcommit check of the commitment counter.
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/hugetlb.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/percpu_counter.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/swap.h>
#include <quorv/virtinfo.h>
#include <quorv/vmstat.h>

#include "mmap_internal.h"

namespace {
// Decides whether an address space may grow and keeps its page counts. The commitment check
// charges vm_committed_as first, then judges the request by the overcommit mode; a grant keeps the
// charge, a refusal takes it back before returning -ENOMEM. The address-space limit and the
// per-kind counters work directly on the mm_struct without taking a lock, so callers have to keep
// its counts stable.
unsigned long swap_pages_total(void) { return (unsigned long)total_swap_pages; }
unsigned long swap_pages_free(void) { return nr_swap_pages > 0 ? (unsigned long)nr_swap_pages : 0; }
// Pool pages are no ordinary memory to commit.
unsigned long hugetlb_pool_pages(void) { return hugetlb_total_pages(); }
}  // namespace

extern "C" {
int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
int sysctl_overcommit_ratio = 50;

void vm_stat_account(mm_struct *mm, unsigned long flags, file *f, long pages)
{
	if (f) {
		mm->shared_vm += pages;
		// A file mapping that is both writable and executable adds to shared_vm but not to
		// exec_vm.
		if ((flags & (VM_EXEC | VM_WRITE)) == VM_EXEC)
			mm->exec_vm += pages;
	} else if (flags & VM_GROWSDOWN) {
		mm->stack_vm += pages;
	}
	if (flags & (VM_RESERVED | VM_IO))
		mm->reserved_vm += pages;
}

int may_expand_vm(mm_struct *mm, unsigned long npages)
{
	unsigned long lim = task_rlimit(current, RLIMIT_AS) >> PAGE_SHIFT;
	return mm->total_vm + npages <= lim;
}

int __vm_enough_memory(mm_struct *mm, long pages, int cap_sys_admin)
{
	// Charging before checking lets concurrent callers see each other's requests.
	vm_acct_memory(pages);

	// An answer of 1 grants and 2 refuses; 0 or 3 leaves the decision to the overcommit mode.
	int ret = virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_ENOUGHMEM, (void *)pages) & 3;
	if (ret == 1)
		return 0;
	if (ret != 2) {
		if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
			return 0;
		if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
			unsigned long free = global_page_state(NR_FILE_PAGES) +
					     global_page_state(NR_SLAB_RECLAIMABLE) + swap_pages_free();
			if (!cap_sys_admin)
				free -= free / 32;
			if ((unsigned long)pages < free)
				return 0;
			unsigned long n = global_page_state(NR_FREE_PAGES);
			if (n > totalreserve_pages) {
				n -= totalreserve_pages;
				if (!cap_sys_admin)
					n -= n / 32;
				if ((unsigned long)pages < free + n)
					return 0;
			}
		} else {
			// With 1,000,000 pages of RAM, no huge pages and ratio 50 this is 500,000; an
			// unprivileged caller gets 484,375, and swap is added in full afterwards.
			unsigned long allowed =
				(totalram_pages - hugetlb_pool_pages()) * (unsigned long)sysctl_overcommit_ratio / 100;
			if (!cap_sys_admin)
				allowed -= allowed / 32;
			allowed += swap_pages_total();
			if (mm)
				allowed -= mm->total_vm / 32;
			s64 committed = percpu_counter_read(&vm_committed_as);
			if (committed < 0)
				committed = 0;
			// The count already includes this request, so pages is not added again.
			if ((u64)committed < allowed)
				return 0;
		}
	}
	vm_unacct_memory(pages);
	return -ENOMEM;
}

int security_vm_enough_memory(long pages)
{
	WARN_ON(current->mm == nullptr);
	return cap_vm_enough_memory(current->mm, pages);
}
}
