// Host twin of the page cache's lookups and page lock for the dirty-page tests: lookups straight
// from the radix tree and a page lock nobody else contends for, without the page cache itself.
#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/pagemap.h>

extern "C" {
unsigned find_get_pages(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages)
{
	unsigned ret = radix_tree_gang_lookup(&mapping->page_tree, (void **)pages, start, nr_pages);
	for (unsigned i = 0; i < ret; i++)
		get_page(pages[i]);
	return ret;
}

unsigned find_get_pages_tag(address_space *mapping, pgoff_t *index, int tag, unsigned nr_pages,
			    page **pages)
{
	unsigned ret = radix_tree_gang_lookup_tag(&mapping->page_tree, (void **)pages, *index,
						  nr_pages, (unsigned)tag);
	for (unsigned i = 0; i < ret; i++)
		get_page(pages[i]);
	if (ret)
		*index = pages[ret - 1]->index + 1;
	return ret;
}

// Nothing else holds page locks in these tests: a contended lock is a test fault.
void __lock_page(page *pg) { BUG_ON(TestSetPageLocked(pg)); }
void __lock_page_nosync(page *pg) { __lock_page(pg); }
void unlock_page(page *pg) { ClearPageLocked(pg); }
void wait_on_page_bit(page *pg, int bit_nr) { BUG_ON(test_bit(bit_nr, &pg->flags)); }

int try_to_release_page(page *pg, gfp_t gfp_mask)
{
	if (PageWriteback(pg))
		return 0;
	address_space *mapping = pg->mapping;
	if (mapping && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(pg, gfp_mask);
	return 0;
}
}
