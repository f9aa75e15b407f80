// Memory types of I/O and user mappings of raw frames: a mapping reserves its physical range
// at the type its protection asks for (or takes the type already in force), fork reserves it
// again for the child, and unmapping frees it; the direct mapping follows each reservation.
#include <asm/cpufeature.h>
#include <asm/pat.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/ioport.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>

namespace {

unsigned long cache_bits(pgprot_t prot) { return prot.pgprot & _PAGE_CACHE_MASK; }

void set_cache_bits(pgprot_t *prot, unsigned long type)
{
	prot->pgprot = (prot->pgprot & ~(pgprotval_t)_PAGE_CACHE_MASK) | type;
}

bool uncached_request_got_wb(u64 paddr, u64 end, unsigned long want, unsigned long got)
{
	return !is_isa_range(paddr, end) && got == _PAGE_CACHE_WB &&
	       (want == _PAGE_CACHE_UC_MINUS || want == _PAGE_CACHE_WC);
}

// A mapping of RAM is not counted: its type is whatever the pages already carry.
int reserve_ram_pfn_range(u64 paddr, unsigned long size, pgprot_t *prot)
{
	if (!pat_enabled)
		return 0;
	unsigned long want = cache_bits(*prot);
	unsigned long flags = lookup_memtype(paddr);
	if (want != flags) {
		printk(KERN_WARNING "%s:%d map pfn RAM range req %s for %Lx-%Lx, got %s\n", current->comm,
		       current->pid, cattr_name(want), paddr, paddr + size, cattr_name(flags));
		set_cache_bits(prot, flags);
	}
	return 0;
}

int reserve_pfn_range(u64 paddr, unsigned long size, pgprot_t *prot, bool strict)
{
	if (pat_pagerange_is_ram(paddr, paddr + size) != 0)
		return reserve_ram_pfn_range(paddr, size, prot);
	unsigned long want = cache_bits(*prot), flags;
	int ret = reserve_memtype(paddr, paddr + size, want, &flags);
	if (ret)
		return ret;
	if (flags != want) {
		if (strict || uncached_request_got_wb(paddr, paddr + size, want, flags)) {
			free_memtype(paddr, paddr + size);
			printk(KERN_ERR "%s:%d map pfn expected mapping type %s for %Lx-%Lx, got %s\n",
			       current->comm, current->pid, cattr_name(want), paddr, paddr + size,
			       cattr_name(flags));
			return -EINVAL;
		}
		set_cache_bits(prot, flags);
	}
	if (kernel_map_sync_memtype(paddr, size, flags) < 0) {
		free_memtype(paddr, paddr + size);
		return -EINVAL;
	}
	return 0;
}

void free_pfn_range(u64 paddr, unsigned long size)
{
	if (pat_pagerange_is_ram(paddr, paddr + size) == 0)
		free_memtype(paddr, paddr + size);
}

// The whole area maps consecutive frames from vm_pgoff: only such an area is tracked as one
// range.
bool is_linear_pfn_mapping(const vm_area_struct *vma) { return vma->vm_flags & VM_PFN_AT_MMAP; }

u64 area_phys(const vm_area_struct *vma) { return (u64)vma->vm_pgoff << PAGE_SHIFT; }
unsigned long area_size(const vm_area_struct *vma) { return vma->vm_end - vma->vm_start; }
}  // namespace

extern "C" {
int io_reserve_memtype(u64 start, u64 end, unsigned long *type)
{
	unsigned long req = *type, got;
	WARN_ON_ONCE(iomem_map_sanity_check((resource_size_t)start, (unsigned long)(end - start)));
	int ret = reserve_memtype(start, end, req, &got);
	if (ret)
		return ret;
	if (uncached_request_got_wb(start, end, req, got) ||
	    kernel_map_sync_memtype(start, (unsigned long)(end - start), got) < 0) {
		free_memtype(start, end);
		return -EBUSY;
	}
	*type = got;
	return 0;
}

void io_free_memtype(u64 start, u64 end) { free_memtype(start, end); }

// A driver's aperture, mapped a page at a time through iomap_atomic_prot_pfn: the kernel
// protection carries the type the reservation granted.
int iomap_create_wc(resource_size_t base, unsigned long size, pgprot_t *prot)
{
	unsigned long type = _PAGE_CACHE_WC;
	int ret = io_reserve_memtype(base, (u64)base + size, &type);
	if (ret)
		return ret;
	*prot = __pgprot(__PAGE_KERNEL | type);
	return 0;
}

void iomap_free(resource_size_t base, unsigned long size) { io_free_memtype(base, (u64)base + size); }

int track_pfn_vma_new(vm_area_struct *vma, pgprot_t *prot, unsigned long pfn, unsigned long)
{
	if (is_linear_pfn_mapping(vma))
		return reserve_pfn_range(area_phys(vma), area_size(vma), prot, false);
	if (!pat_enabled)
		return 0;
	// A single frame takes the type already in force.
	pgprot_t wanted = vma->vm_page_prot;
	set_cache_bits(&wanted, lookup_memtype((u64)pfn << PAGE_SHIFT));
	*prot = wanted;
	return 0;
}

int track_pfn_vma_copy(vm_area_struct *vma)
{
	if (!is_linear_pfn_mapping(vma))
		return 0;
	unsigned long prot;
	u64 paddr;
	if (follow_phys(vma, vma->vm_start, 0, &prot, &paddr)) {
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	pgprot_t pgprot = __pgprot(prot);
	return reserve_pfn_range(paddr, area_size(vma), &pgprot, true);
}

void untrack_pfn_vma(vm_area_struct *vma, unsigned long, unsigned long)
{
	if (is_linear_pfn_mapping(vma))
		free_pfn_range(area_phys(vma), area_size(vma));
}

pgprot_t pgprot_writecombine(pgprot_t prot)
{
	if (pat_enabled)
		set_cache_bits(&prot, _PAGE_CACHE_WC);
	else if (boot_cpu_data.x86 > 3)
		set_cache_bits(&prot, _PAGE_CACHE_UC_MINUS);
	return prot;
}
}
