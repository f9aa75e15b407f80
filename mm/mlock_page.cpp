// The locked state of single pages: PG_mlocked, the zone's count of locked pages, and the move
// to or from the unevictable list that the state selects. Kept apart from the lock calls so
// that the reverse map and the fault core reach only this.
#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/rmap.h>
#include <quorv/swap.h>
#include <quorv/vmstat.h>

extern "C" {
int __mlock_vma_page(page *pg)
{
	if (TestSetPageMlocked(pg))
		return 0;
	inc_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGMLOCKED);
	return 1;
}

// A page isolated by its caller (reclaim, munlock) goes to the unevictable list when its
// caller puts it back.
void mlock_vma_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (__mlock_vma_page(pg) && !isolate_lru_page(pg))
		putback_lru_page(pg);
}

void munlock_vma_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (!TestClearPageMlocked(pg))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	if (!isolate_lru_page(pg)) {
		// Another locked region that maps the page marks it again.
		if (try_to_munlock(pg) != SWAP_MLOCK)
			count_vm_event(UNEVICTABLE_PGMUNLOCKED);
		putback_lru_page(pg);
	} else {
		count_vm_event(PageUnevictable(pg) ? UNEVICTABLE_PGSTRANDED : UNEVICTABLE_PGMUNLOCKED);
	}
}

void __clear_page_mlock(page *pg)
{
	if (!pg->mapping)
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGCLEARED);
	if (!isolate_lru_page(pg))
		putback_lru_page(pg);
	else if (PageUnevictable(pg))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}
}
