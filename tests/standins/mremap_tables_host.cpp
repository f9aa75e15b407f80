// Host twin of the page-table move: the region tests build no page tables, so there is never an
// entry to move and every move succeeds in full.
#include <quorv/mm.h>

extern "C" unsigned long move_page_tables(vm_area_struct *, unsigned long, vm_area_struct *, unsigned long,
					  unsigned long len)
{
	return len;
}
