// The locked state of single pages: PG_mlocked and the zone's count of locked pages. Kept apart
// from the lock calls so that the reverse map and the fault core reach only this.
#include <quorv/bug.h>
#include <quorv/mm.h>
#include <quorv/pagemap.h>
#include <quorv/vmstat.h>

// The unevictable list takes locked pages once pages can be isolated from the LRU lists; until
// then a page keeps its list and reclaim finds it locked through the reverse map.
extern "C" {
// The reverse map's cluster unmap marks neighbouring pages it has not locked; the flag is
// changed atomically, so that is safe.
void mlock_vma_page(page *pg)
{
	if (!TestSetPageMlocked(pg)) {
		inc_zone_page_state(pg, NR_MLOCK);
		count_vm_event(UNEVICTABLE_PGMLOCKED);
	}
}

void munlock_vma_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (TestClearPageMlocked(pg)) {
		dec_zone_page_state(pg, NR_MLOCK);
		count_vm_event(PageUnevictable(pg) ? UNEVICTABLE_PGSTRANDED : UNEVICTABLE_PGMUNLOCKED);
	}
}

void __clear_page_mlock(page *pg)
{
	if (!pg->mapping)
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGCLEARED);
	if (PageUnevictable(pg))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}
}
