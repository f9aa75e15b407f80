// DMA mapping through a remapping unit: each mapping gets an I/O virtual range of its
// device's domain and page-table entries for it; unmapped ranges wait in per-unit tables for
// one global IOTLB flush (at 250 of them or 10 ms after the first), unless "strict" asks for a
// flush at each unmap. Devices left untranslated get physical addresses.
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/intel-iommu.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/pci.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>

#include "pci_internal.h"

extern "C" {

// Implements intel_dma_ops, the DMA operations for devices behind a remapping unit. A map call
// asks iommu_no_mapping whether to translate, finds the device's domain, allocates an I/O virtual
// range, fills the page table and flushes what the unit needs. An unmap call finds the range again
// from the address alone, clears its entries, and either flushes and frees it at once or queues it
// through add_unmap. The queue, its counter and the timer state are shared by all units under
// async_umap_flush_lock.
deferred_flush_tables *deferred_flush;
int list_size;

}  // extern "C"

namespace {

// Nonzero while a flush is scheduled for the queued ranges; guarded by async_umap_flush_lock, like
// unmap_timer_ready.
int timer_on;
DEFINE_SPINLOCK(async_umap_flush_lock);
timer_list unmap_timer;
bool unmap_timer_ready;

// Counts pages touched rather than bytes: with 4 KiB pages, address 0x1ff0 and size 0x20 give
// (0xff0 + 0x20 + 0xfff) >> 12 = 2, since the buffer crosses a page boundary.
unsigned long aligned_nrpages(u64 addr, size_t size)
{
	return (unsigned long)(((addr & (VTD_PAGE_SIZE - 1)) + size + VTD_PAGE_SIZE - 1) >> VTD_PAGE_SHIFT);
}

unsigned int floor_log2(unsigned long v) { return v ? 31 - (unsigned int)__builtin_clzl(v) : 0; }

pci_dev *pci_of(device *dev) { return to_pci_dev(dev); }

// Read for the device's reads, and whenever the unit cannot do zero-length reads unchecked.
int dir_prot(intel_iommu *iommu, dma_data_direction dir)
{
	int prot = 0;
	if (dir == DMA_TO_DEVICE || dir == DMA_BIDIRECTIONAL || !cap_zlr(iommu->cap))
		prot |= (int)DMA_PTE_READ;
	if (dir == DMA_FROM_DEVICE || dir == DMA_BIDIRECTIONAL)
		prot |= (int)DMA_PTE_WRITE;
	return prot;
}

// New entries of a caching-mode unit must be flushed; others only need the write buffer.
void flush_new_mapping(intel_iommu *iommu, unsigned long pfn, unsigned long pages)
{
	// Domain id 0 is passed, not the domain's own, because a caching-mode unit tags entries it
	// cached as not present with id 0.
	if (cap_caching_mode(iommu->cap))
		iommu_flush_iotlb_psi(iommu, 0, pfn, (unsigned int)pages);
	else
		iommu_flush_write_buffer(iommu);
}

// The caller holds async_umap_flush_lock. Both callers, the timer and add_unmap, take it first.
void flush_unmaps(void)
{
	// Cleared so that the next add_unmap schedules the timer again.
	timer_on = 0;
	for (int i = 0; i < g_num_of_iommus; i++) {
		intel_iommu *iommu = g_iommus[i];
		if (!iommu || !deferred_flush[i].next)
			continue;
		// One global flush covers every range queued for this unit. It has to come before the
		// ranges are freed below, or a new mapping could receive an address whose old translation
		// is still cached.
		iommu->flush.flush_iotlb(iommu, 0, 0, 0, DMA_TLB_GLOBAL_FLUSH);
		for (int j = 0; j < deferred_flush[i].next; j++) {
			iova *range = deferred_flush[i].iova[j];
			u64 addr = (u64)range->pfn_lo << VTD_PAGE_SHIFT;
			unsigned int mask = floor_log2(range->pfn_hi - range->pfn_lo + 1);
			// Devices with their own translation cache are told as well, also before the range can
			// be reused.
			iommu_flush_dev_iotlb(deferred_flush[i].domain[j], addr, mask);
			__free_iova(&deferred_flush[i].domain[j]->iovad, range);
		}
		deferred_flush[i].next = 0;
	}
	list_size = 0;
}

// Clears a range's entries and tables; frees the range now ("strict") or at the next flush.
void unmap_range(dmar_domain *domain, iova *range)
{
	intel_iommu *iommu = domain_get_iommu(domain);
	unsigned long start = range->pfn_lo, last = range->pfn_hi;
	// Both bounds are inclusive page numbers, so pages 0x100 to 0x103 make a count of last - start
	// + 1 = 4 in the strict flush.
	dma_pte_clear_range(domain, start, last);
	dma_pte_free_pagetable(domain, start, last);
	if (intel_iommu_strict) {
		iommu_flush_iotlb_psi(iommu, (u16)domain->id, start, (unsigned int)(last - start + 1));
		// The range returns to the allocator only after its flush, the same order flush_unmaps
		// keeps.
		__free_iova(&domain->iovad, range);
	} else {
		add_unmap(domain, range);
	}
}

// Returns the bus address, or 0 on failure, which is the value intel_mapping_error tests for. An
// untranslated device gets paddr back unchanged.
dma_addr_t __intel_map_single(device *hwdev, u64 paddr, size_t size, int dir, u64 dma_mask)
{
	BUG_ON(dir == DMA_NONE);
	if (iommu_no_mapping(hwdev))
		return paddr;
	pci_dev *pdev = pci_of(hwdev);
	dmar_domain *domain = get_valid_domain_for_dev(pdev);
	if (!domain)
		return 0;
	intel_iommu *iommu = domain_get_iommu(domain);
	unsigned long pages = aligned_nrpages(paddr, size);
	iova *range = intel_alloc_iova(hwdev, domain, pages, dma_mask);
	if (range) {
		int prot = dir_prot(iommu, (dma_data_direction)dir);
		if (!__domain_mapping(domain, range->pfn_lo, nullptr, (unsigned long)(paddr >> VTD_PAGE_SHIFT), pages, prot)) {
			flush_new_mapping(iommu, range->pfn_lo, pages);
			// Whole pages are mapped, so the offset within the page is added back: paddr
			// 0x12345678 mapped at page 0xffffe is returned as 0xffffe678.
			return ((dma_addr_t)range->pfn_lo << VTD_PAGE_SHIFT) + (paddr & (VTD_PAGE_SIZE - 1));
		}
		__free_iova(&domain->iovad, range);
	}
	printk(KERN_ERR "Device %s request: %zx@%llx dir %d --- failed\n", pci_name(pdev), (size_t)pages,
		(unsigned long long)paddr, dir);
	return 0;
}

dma_addr_t intel_map_page(device *dev, page *pg, unsigned long offset, size_t size, dma_data_direction dir,
			  dma_attrs *)
{
	return __intel_map_single(dev, ((u64)page_to_pfn(pg) << PAGE_SHIFT) + offset, size, dir, *dev->dma_mask);
}

// The domain and range an unmap names; warn is the one-time complaint for an unknown address.
bool unmap_lookup(device *dev, dma_addr_t addr, dmar_domain **domain, iova **range, bool sg)
{
	dmar_domain *d = find_dev_domain(pci_of(dev));
	// Unmapping for a device that has no domain is treated as a kernel bug, whereas an address
	// without a range below only warns and is ignored.
	BUG_ON(!d);
	// The search is by page, so the offset within the first page does not matter and the caller
	// need not know the size of the range.
	iova *r = find_iova(&d->iovad, (unsigned long)(addr >> VTD_PAGE_SHIFT));
	if (!r) {
		if (sg)
			WARN_ONCE(1, "Driver unmaps unmatched sglist at PFN %llx\n", (unsigned long long)addr);
		else
			WARN_ONCE(1, "Driver unmaps unmatched page at PFN %llx\n", (unsigned long long)addr);
		return false;
	}
	*domain = d;
	*range = r;
	return true;
}

void intel_unmap_page(device *dev, dma_addr_t addr, size_t, dma_data_direction, dma_attrs *)
{
	if (iommu_no_mapping(dev))
		return;
	dmar_domain *domain;
	iova *range;
	if (unmap_lookup(dev, addr, &domain, &range, false))
		unmap_range(domain, range);
}

int intel_map_sg(device *hwdev, scatterlist *sglist, int nelems, dma_data_direction dir, dma_attrs *)
{
	// Returns the number of entries mapped, or 0 on failure; the list is never mapped in part.
	BUG_ON(dir == DMA_NONE);
	scatterlist *sg = sglist;
	if (iommu_no_mapping(hwdev)) {
		for (int i = 0; i < nelems; i++, sg = sg_next(sg)) {
			sg->dma_address = ((u64)page_to_pfn(sg_page(sg)) << PAGE_SHIFT) + sg->offset;
			sg->dma_length = sg->length;
		}
		return nelems;
	}
	pci_dev *pdev = pci_of(hwdev);
	dmar_domain *domain = get_valid_domain_for_dev(pdev);
	if (!domain)
		return 0;
	intel_iommu *iommu = domain_get_iommu(domain);
	// The entries share one contiguous range, each taking whole pages. Offset 0x800 with length
	// 0x1000 needs 2 pages, offset 0 with length 0x1000 needs 1, so the range is 3 pages long.
	unsigned long size = 0;
	sg = sglist;
	for (int i = 0; i < nelems; i++, sg = sg_next(sg))
		size += aligned_nrpages(sg->offset, sg->length);
	iova *range = intel_alloc_iova(hwdev, domain, size, *hwdev->dma_mask);
	if (!range) {
		sglist->dma_length = 0;
		return 0;
	}
	int prot = dir_prot(iommu, dir);
	unsigned long start = range->pfn_lo;
	// Page number 0 is a placeholder here, as the physical pages come from the list.
	if (__domain_mapping(domain, start, sglist, 0, size, prot)) {
		// A failure may come after some entries were written, so the whole range is cleared and
		// its tables released before the addresses are given back.
		dma_pte_clear_range(domain, start, start + size - 1);
		dma_pte_free_pagetable(domain, start, start + size - 1);
		__free_iova(&domain->iovad, range);
		return 0;
	}
	flush_new_mapping(iommu, start, size);
	return nelems;
}

void intel_unmap_sg(device *dev, scatterlist *sglist, int, dma_data_direction, dma_attrs *)
{
	if (iommu_no_mapping(dev))
		return;
	dmar_domain *domain;
	iova *range;
	// The first entry's address is enough, because intel_map_sg placed the whole list in a single
	// range.
	if (unmap_lookup(dev, sglist->dma_address, &domain, &range, true))
		unmap_range(domain, range);
}

void *intel_alloc_coherent(device *hwdev, size_t size, dma_addr_t *dma_handle, gfp_t flags)
{
	size = PAGE_ALIGN(size);
	unsigned int order = get_order(size);
	// With translation the memory may lie anywhere, since the mask is met by the I/O virtual
	// address. Without it the pages themselves must be reachable: a 24-bit mask leads to GFP_DMA,
	// a mask of 32 bits or more that still falls short of the required one to GFP_DMA32.
	if (!iommu_no_mapping(hwdev))
		flags &= ~(GFP_DMA | GFP_DMA32);
	else if (hwdev->coherent_dma_mask < dma_get_required_mask(hwdev)) {
		if (hwdev->coherent_dma_mask < DMA_BIT_MASK(32))
			flags |= GFP_DMA;
		else
			flags |= GFP_DMA32;
	}
	void *vaddr = (void *)__get_free_pages(flags | GFP_ZERO, order);
	if (!vaddr)
		return nullptr;
	*dma_handle = __intel_map_single(hwdev, __pa(vaddr), size, DMA_BIDIRECTIONAL, hwdev->coherent_dma_mask);
	if (*dma_handle)
		return vaddr;
	// A zero handle means the mapping failed, so the pages are returned and the caller sees a
	// plain allocation failure.
	free_pages((unsigned long)vaddr, order);
	return nullptr;
}

void intel_free_coherent(device *hwdev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	// Rounded the same way as in intel_alloc_coherent, so that get_order yields the order the
	// pages were allocated with.
	size = PAGE_ALIGN(size);
	intel_unmap_page(hwdev, dma_handle, size, DMA_BIDIRECTIONAL, nullptr);
	free_pages((unsigned long)vaddr, get_order(size));
}

int intel_mapping_error(device *, dma_addr_t dma_addr) { return !dma_addr; }

// The mappings here point at the caller's own memory, with no bounce buffer, so a sync has nothing
// to copy.
void nop_sync_single(device *, dma_addr_t, size_t, dma_data_direction) {}
void nop_sync_range(device *, dma_addr_t, unsigned long, size_t, dma_data_direction) {}
void nop_sync_sg(device *, scatterlist *, int, dma_data_direction) {}

int device_notify(notifier_block *, unsigned long action, void *data)
{
	auto *dev = static_cast<device *>(data);
	if (iommu_no_mapping(dev))
		return 0;
	dmar_domain *domain = find_dev_domain(pci_of(dev));
	if (!domain)
		return 0;
	// Once the driver is gone the device leaves its domain; a later mapping call finds or builds
	// one again. In pass-through mode it stays where it is.
	if (action == BUS_NOTIFY_UNBOUND_DRIVER && !iommu_pass_through)
		domain_remove_one_dev_info(domain, pci_of(dev));
	return 0;
}

}  // namespace

extern "C" {

const dma_map_ops intel_dma_ops = {
	.alloc_coherent = intel_alloc_coherent,
	.free_coherent = intel_free_coherent,
	.map_page = intel_map_page,
	.unmap_page = intel_unmap_page,
	.map_sg = intel_map_sg,
	.unmap_sg = intel_unmap_sg,
	.sync_single_for_cpu = nop_sync_single,
	.sync_single_for_device = nop_sync_single,
	.sync_single_range_for_cpu = nop_sync_range,
	.sync_single_range_for_device = nop_sync_range,
	.sync_sg_for_cpu = nop_sync_sg,
	.sync_sg_for_device = nop_sync_sg,
	.mapping_error = intel_mapping_error,
	.dma_supported = nullptr,
	.set_dma_mask = nullptr,
	.is_phys = 0,
};

notifier_block device_nb = {.notifier_call = device_notify, .next = nullptr, .priority = 0};

// More than a query: in identity mode it may move the device into or out of si_domain. A result of
// 1 means physical addresses are used as they are, 0 means the caller must translate.
int iommu_no_mapping(device *dev)
{
	if (!dev || dev->bus != &pci_bus_type)
		return 1;
	pci_dev *pdev = pci_of(dev);
	if (dev->archdata.iommu == DUMMY_DEVICE_DOMAIN_INFO)
		return 1;
	if (!iommu_identity_mapping)
		return 0;
	// A device now in the identity domain that no longer qualifies is taken out, and the 0 sends
	// the caller on to get a domain of its own.
	if (identity_mapping(pdev)) {
		if (iommu_should_identity_map(pdev, 0))
			return 1;
		domain_remove_one_dev_info(si_domain, pdev);
		printk(KERN_INFO "32bit %s uses non-identity mapping\n", pci_name(pdev));
		return 0;
	}
	if (iommu_should_identity_map(pdev, 0)) {
		int ret = domain_add_dev_info(si_domain, pdev,
					      hw_pass_through ? CONTEXT_TT_PASS_THROUGH : CONTEXT_TT_MULTI_LEVEL);
		// If joining the identity domain fails, the device falls through to ordinary translation.
		if (!ret) {
			printk(KERN_INFO "64bit %s uses identity mapping\n", pci_name(pdev));
			return 1;
		}
	}
	return 0;
}

iova *intel_alloc_iova(device *dev, dmar_domain *domain, unsigned long nrpages, u64 dma_mask)
{
	u64 domain_top = (u64)domain_max_pfn(domain->gaw) << VTD_PAGE_SHIFT;
	// The mask may exceed what the domain can address, so it is cut down to the domain's top
	// before it serves as a limit.
	if (dma_mask > domain_top)
		dma_mask = domain_top;
	iova *range = nullptr;
	// Space below 4 GiB is tried first even for a device that can reach further, unless
	// dmar_forcedac is set. The whole mask is the fallback, and the only attempt for masks of 32
	// bits or less.
	if (!dmar_forcedac && dma_mask > DMA_BIT_MASK(32))
		range = alloc_iova(&domain->iovad, nrpages, IOVA_PFN_32BIT, true);
	if (!range)
		range = alloc_iova(&domain->iovad, nrpages, (unsigned long)(dma_mask >> VTD_PAGE_SHIFT), true);
	if (!range)
		printk(KERN_ERR "Allocating %ld-page iova for %s failed", (long)nrpages, dev_name(dev));
	return range;
}

void flush_unmaps_timeout(unsigned long)
{
	unsigned long flags;
	spin_lock_irqsave(&async_umap_flush_lock, flags);
	flush_unmaps();
	spin_unlock_irqrestore(&async_umap_flush_lock, flags);
}

void add_unmap(dmar_domain *domain, iova *range)
{
	unsigned long flags;
	spin_lock_irqsave(&async_umap_flush_lock, flags);
	// The limit counts ranges of all units together, so no single unit's table can hold more than
	// that. The flush comes before the new range is stored, which then becomes the first of the
	// next batch.
	if (list_size == HIGH_WATER_MARK)
		flush_unmaps();
	intel_iommu *iommu = domain_get_iommu(domain);
	deferred_flush_tables &t = deferred_flush[iommu->seq_id];
	t.iova[t.next] = range;
	t.domain[t.next] = domain;
	t.next++;
	// Only the first range of a batch sets the timer; later ones do not postpone it, which bounds
	// how long a range can wait.
	if (!timer_on) {
		if (!unmap_timer_ready) {
			setup_timer(&unmap_timer, flush_unmaps_timeout, 0);
			unmap_timer_ready = true;
		}
		mod_timer(&unmap_timer, jiffies + msecs_to_jiffies(10));
		timer_on = 1;
	}
	list_size++;
	spin_unlock_irqrestore(&async_umap_flush_lock, flags);
}

void iommu_flush_dev_iotlb(dmar_domain *domain, u64 addr, unsigned int mask)
{
	unsigned long flags;
	spin_lock_irqsave(&device_domain_lock, flags);
	device_domain_info *info;
	list_for_each_entry(info, &domain->devices, link) {
		// info->iommu is filled in by use_dev_iotlb, so records it did not accept, including those
		// standing for a bridge, are skipped.
		if (!info->dev || !info->iommu || !info->dev->ats || !info->dev->ats->is_enabled)
			continue;
		// Source id with the bus in the high byte: bus 3, devfn 0x10 gives 0x0310.
		u16 sid = (u16)(info->bus << 8 | info->devfn);
		u16 qdep = (u16)pci_ats_queue_depth(info->dev);
		qi_flush_dev_iotlb(info->iommu, sid, qdep, addr, mask);
	}
	spin_unlock_irqrestore(&device_domain_lock, flags);
}

}  // extern "C"
