// Releasing the pages of torn-down page tables: a page that leaves its last mapping also
// gives back the swap slot nobody refers to any more.
#include <quorv/mm.h>
#include <quorv/swap.h>

extern "C" {

void free_page_and_swap_cache(page *pg)
{
	free_swap_cache(pg);
	put_page(pg);
}

void free_pages_and_swap_cache(page **pages, int nr)
{
	lru_add_drain();
	while (nr) {
		int todo = nr < PAGEVEC_SIZE ? nr : PAGEVEC_SIZE;
		for (int i = 0; i < todo; i++)
			free_swap_cache(pages[i]);
		release_pages(pages, todo, 0);
		pages += todo;
		nr -= todo;
	}
}
}
