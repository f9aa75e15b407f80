// The free pages as the hibernation image sees them: every frame on a zone's free lists carries
// the free mark, every other frame of the zone loses it unless it is forbidden (frames the
// image code itself holds keep both marks).
#include <quorv/list.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/spinlock.h>
#include <quorv/suspend.h>

extern "C" {

void mark_free_pages(zone *z)
{
	if (!z->spanned_pages)
		return;
	unsigned long flags;
	spin_lock_irqsave(&z->lock, flags);
	unsigned long end = z->zone_start_pfn + z->spanned_pages;
	for (unsigned long pfn = z->zone_start_pfn; pfn < end; pfn++) {
		if (!pfn_valid(pfn))
			continue;
		page *pg = pfn_to_page(pfn);
		if (!swsusp_page_is_forbidden(pg))
			swsusp_unset_page_free(pg);
	}
	for (int order = MAX_ORDER - 1; order >= 0; --order)
		for (int type = 0; type < MIGRATE_TYPES; type++) {
			page *pg;
			list_for_each_entry (pg, &z->free_area[order].free_list[type], lru) {
				unsigned long pfn = page_to_pfn(pg);
				for (unsigned long i = 0; i < (1UL << order); i++)
					swsusp_set_page_free(pfn_to_page(pfn + i));
			}
		}
	spin_unlock_irqrestore(&z->lock, flags);
}

}  // extern "C"
