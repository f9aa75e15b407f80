// Page vectors filled from a mapping's page cache, and the release of their pages' buffers.
// Apart from the LRU code, so that dropping a page reference never pulls in the page cache.
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/pagemap.h>
#include <quorv/pagevec.h>

extern "C" {
void pagevec_strip(pagevec *pvec)
{
	for (unsigned i = 0; i < pagevec_count(pvec); i++) {
		page *pg = pvec->pages[i];
		if ((PagePrivate(pg) || PagePrivate2(pg)) && trylock_page(pg)) {
			if (PagePrivate(pg) || PagePrivate2(pg))
				try_to_release_page(pg, 0);
			unlock_page(pg);
		}
	}
}

unsigned pagevec_lookup(pagevec *pvec, address_space *mapping, unsigned long start,
			unsigned nr_pages)
{
	pvec->nr = find_get_pages(mapping, start, min_t(unsigned, nr_pages, PAGEVEC_SIZE),
				  pvec->pages);
	return pagevec_count(pvec);
}

unsigned pagevec_lookup_tag(pagevec *pvec, address_space *mapping, unsigned long *index, int tag,
			    unsigned nr_pages)
{
	pvec->nr = find_get_pages_tag(mapping, index, tag,
				      min_t(unsigned, nr_pages, PAGEVEC_SIZE), pvec->pages);
	return pagevec_count(pvec);
}
}
