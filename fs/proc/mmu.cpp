// The vmalloc window's summary for /proc/meminfo: bytes in use and the largest free gap.
#include <asm/pgtable_32_types.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>
#include <quorv/vmalloc.h>

#include "internal.h"

extern "C" void get_vmalloc_info(vmalloc_info *vmi)
{
	const unsigned long start = VMALLOC_START;
	const unsigned long end = VMALLOC_END;
	vmi->used = 0;
	if (!vmlist) {
		vmi->largest_chunk = end - start;
		return;
	}

	vmi->largest_chunk = 0;
	unsigned long prev_end = start;
	read_lock(&vmlist_lock);
	for (vm_struct *vma = vmlist; vma; vma = vma->next) {
		unsigned long addr = (unsigned long)vma->addr;
		if (addr < start)
			continue;
		if (addr >= end)
			break;
		vmi->used += vma->size;
		unsigned long free_area_size = addr - prev_end;
		if (vmi->largest_chunk < free_area_size)
			vmi->largest_chunk = free_area_size;
		prev_end = vma->size + addr;
	}
	if (end > prev_end && end - prev_end > vmi->largest_chunk)
		vmi->largest_chunk = end - prev_end;
	read_unlock(&vmlist_lock);
}
