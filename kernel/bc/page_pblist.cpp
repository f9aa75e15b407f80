// Where a page's share-record list head lives: its beancounter slot, or, while the page is
// dirty and the slot holds its I/O context (marked by bit 0), inside that record.
#include <quorv/beancounter.h>
#include <quorv/mm_types.h>

extern "C" {
page_beancounter **page_pblist(page *pg)
{
	unsigned long v = (unsigned long)pg->bc.page_pb;
	if ((v & 1) && v != 1)
		return &((page_beancounter *)(v & ~1UL))->page_pb_list;
	return &pg->bc.page_pb;
}
}
