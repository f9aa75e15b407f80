// Dropping page references.
#include <quorv/compiler.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>

namespace {
// The last reference to a compound page frees it through its destructor.
void put_compound_page(page *pg)
{
	pg = compound_head(pg);
	if (put_page_testzero(pg)) {
		compound_page_dtor *dtor = get_compound_page_dtor(pg);
		(*dtor)(pg);
	}
}
}  // namespace

extern "C" {
// No page is on an LRU list yet, so the last reference frees the page straight away.
void put_page(page *pg)
{
	if (unlikely(PageCompound(pg)))
		put_compound_page(pg);
	else if (put_page_testzero(pg))
		free_hot_page(pg);
}
}
