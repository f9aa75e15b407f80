// Handing boot memory to the buddy allocator: one page, or a bitmap word's 32 pages at once.
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

extern "C" void __free_pages_bootmem(page *pg, unsigned int order)
{
	if (order == 0) {
		ClearPageReserved(pg);
		set_page_count(pg, 0);
		set_page_count(pg, 1);
		__free_pages(pg, 0);
		return;
	}
	// A whole bitmap word, whatever the order.
	for (unsigned int loop = 0; loop < BITS_PER_LONG; loop++) {
		ClearPageReserved(pg + loop);
		set_page_count(pg + loop, 0);
	}
	set_page_count(pg, 1);
	__free_pages(pg, order);
}
