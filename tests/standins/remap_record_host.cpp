/*
 * Keeps the latest remapped range with a count of calls, and a map of inserted pages by user
 * address, both emptied by the reset hook.
 */
#include "remap_record_host.h"

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/mm.h>

namespace {
host_remap_call last;
std::map<unsigned long, page *> inserted;
void remap_record_reset()
{
	last = {};
	inserted.clear();
}
HOST_RESET_HOOK(remap_record_reset);
}

host_remap_call &host_last_remap() { return last; }
std::map<unsigned long, page *> &host_inserted_pages() { return inserted; }

extern "C" int remap_pfn_range(vm_area_struct *, unsigned long addr, unsigned long pfn,
			       unsigned long size, pgprot_t)
{
	last.addr = addr;
	last.pfn = pfn;
	last.size = size;
	last.calls++;
	return 0;
}

extern "C" int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *pg)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	// emplace never replaces, so a second insertion at an address fails and the first page stays.
	if (!inserted.emplace(addr, pg).second)
		return -EBUSY;
	return 0;
}
