// The owner of a kernel object: the beancounter recorded in its slab slot, or for vmalloc
// memory the one recorded in the page mapped at the address.
#include <asm/pgtable_32_types.h>
#include <quorv/beancounter.h>
#include <quorv/mm_types.h>
#include <quorv/slab.h>
#include <quorv/vmalloc.h>

extern "C" {
user_beancounter *vmalloc_ub(void *obj)
{
	page *pg = vmalloc_to_page(obj);
	return pg ? pg->bc.page_ub : nullptr;
}

user_beancounter *mem_ub(void *obj)
{
	unsigned long addr = (unsigned long)obj;
	if (addr >= VMALLOC_START && addr < VMALLOC_END)
		return vmalloc_ub(obj);
	return slab_ub(obj);
}
}
