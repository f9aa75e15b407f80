// What /dev/mem may reach: decided per frame from the memory map and the claimed ranges.
#include <asm/pgtable.h>
#include <quorv/ioport.h>

extern "C" {

// /dev/mem reaches the first megabyte (and one page) and whatever is not RAM, unless a
// driver claimed it exclusively.
int devmem_is_allowed(unsigned long pagenr)
{
	if (pagenr <= 256)
		return 1;
	if (iomem_is_exclusive((u64)pagenr << PAGE_SHIFT))
		return 0;
	return !page_is_ram(pagenr);
}
}
