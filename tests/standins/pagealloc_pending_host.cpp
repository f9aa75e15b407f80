// Host versions of what the page allocator tests need of services that are not built yet or
// that a simulated machine cannot use: the paging set-up's variables reset (the memory map's
// end, the kmap windows' page tables as host arrays), vmalloc areas as host memory, the
// statistics record, and running a function on every online CPU (each in turn, as that CPU).
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "host_kernel.h"
#include "pagealloc_pending_host.h"

#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <quorv/bootmem.h>
#include <quorv/cpumask.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/kernel_stat.h>
#include <quorv/mm.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/stop_machine.h>
#include <quorv/vmalloc.h>
#include <asm/processor.h>
#include <algorithm>

namespace {
std::vector<void *> vm_blocks;
std::map<unsigned long, page *> vm_pages;
alignas(4096) pte_t pkmap_ptes[LAST_PKMAP];
alignas(4096) pte_t kmap_ptes[FIX_KMAP_END - FIX_KMAP_BEGIN + 1];

void pagealloc_pending_host_reset()
{
	for (void *p : vm_blocks)
		free(p);
	vm_blocks.clear();
	vm_pages.clear();
	memset(&kstat_glob, 0, sizeof(kstat_glob));
	memset(pkmap_ptes, 0, sizeof(pkmap_ptes));
	memset(kmap_ptes, 0, sizeof(kmap_ptes));
	pkmap_page_table = pkmap_ptes;
	kmap_prot = {__PAGE_KERNEL_EXEC};
	// The atomic slots run downwards from the first one's entry.
	kmap_pte = &kmap_ptes[FIX_KMAP_END - FIX_KMAP_BEGIN];
	max_mapnr = 0;
	num_physpages = 0;
	high_memory = nullptr;
	__FIXADDR_TOP = 0xfffff000UL;
	__supported_pte_mask = ~_PAGE_NX;
}
HOST_RESET_HOOK(pagealloc_pending_host_reset);
}

pte_t *host_kmap_slot_pte(unsigned int idx) { return kmap_pte - idx; }
size_t host_vm_mapped_pages(void) { return vm_pages.size(); }

extern "C" {

void kmem_mark_nocharge(kmem_cache *) {}


// Areas of the vmalloc window are host memory at the requested offsets from one base; mapping
// pages only records them.
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align,
			      gfp_t)
{
	unsigned long span = 0;
	for (int i = 0; i < nr_vms; i++)
		span = std::max(span, offsets[i] + sizes[i]);
	char *base = (char *)aligned_alloc(align, (span + align - 1) & ~(align - 1));
	auto **vms = (vm_struct **)calloc(nr_vms, sizeof(vm_struct *));
	if (!base || !vms)
		return nullptr;
	vm_blocks.push_back(base);
	vm_blocks.push_back(vms);
	for (int i = 0; i < nr_vms; i++) {
		vms[i] = (vm_struct *)calloc(1, sizeof(vm_struct));
		vm_blocks.push_back(vms[i]);
		vms[i]->addr = base + offsets[i];
		vms[i]->size = sizes[i];
		vms[i]->flags = VM_ALLOC;
	}
	return vms;
}

void pcpu_free_vm_areas(vm_struct **, int) {}

int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t, page **pages)
{
	unsigned long n = size >> PAGE_SHIFT;
	for (unsigned long i = 0; i < n; i++)
		vm_pages[addr + (i << PAGE_SHIFT)] = pages[i];
	return (int)n;
}

void unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	for (unsigned long a = addr; a < addr + size; a += PAGE_SIZE)
		vm_pages.erase(a);
}

page *vmalloc_to_page(const void *addr)
{
	auto it = vm_pages.find((unsigned long)addr & PAGE_MASK);
	return it == vm_pages.end() ? nullptr : it->second;
}

void vm_area_register_early(vm_struct *vm, size_t align)
{
	void *p = aligned_alloc(align, (vm->size + align - 1) & ~(align - 1));
	vm_blocks.push_back(p);
	vm->addr = p;
}

pte_t *populate_extra_pte(unsigned long) { return nullptr; }

// Every online CPU runs the function in turn (as that CPU), interrupts off.
int on_each_cpu(void (*fn)(void *info), void *info, int)
{
	int self = raw_smp_processor_id();
	int cpu;
	for_each_online_cpu(cpu) {
		host_set_cpu(cpu);
		unsigned long flags;
		local_irq_save(flags);
		fn(info);
		local_irq_restore(flags);
	}
	host_set_cpu(self);
	return 0;
}


}
