// Paging set-up counts the direct mapping's pages by level.
#include <asm/cacheflush.h>
#include <asm/pgalloc.h>
#include <quorv/spinlock.h>

extern "C" {
void update_page_count(int level, unsigned long pages)
{
	if (level < PG_LEVEL_4K || level > PG_LEVEL_2M)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pgd_lock, flags);
	direct_pages_count[level] += pages;
	spin_unlock_irqrestore(&pgd_lock, flags);
}
}
