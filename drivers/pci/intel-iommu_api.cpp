// The IOMMU API over remapping units: domains a monitor builds itself (not bound to one unit
// until a device is attached), devices moved into them, ranges mapped and unmapped without
// flushes, and addresses translated back.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/iommu.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

namespace {

// Backs the iommu_ops table at the end with the shared domain and page-table helpers. A generic
// domain carries its dmar_domain in priv from init until destroy, and the other operations reach
// it through dmar_of. Map and attach guard one limit from two sides: map lets max_addr grow no
// further than the attached units can translate, and attach refuses a unit that cannot reach the
// max_addr already recorded.
int vm_domid;

// The end (exclusive) of what a unit of this agaw translates: a range ending there still fits.
u64 agaw_top(int agaw)
{
	// Shifting a 64-bit value by 64 is undefined, so that width yields all ones; a width of 39
	// yields 0x8000000000.
	int width = agaw_to_width(agaw);
	return width >= 64 ? ~0ull : 1ull << width;
}

// The smallest agaw of the domain and every unit it spans.
int domain_min_agaw(dmar_domain *domain)
{
	// Bit i of iommu_bmp stands for g_iommus[i]. With no unit attached the domain's own agaw is
	// the result.
	int agaw = domain->agaw;
	for (int i = 0; i < g_num_of_iommus; i++)
		if ((domain->iommu_bmp & (1UL << i)) && g_iommus[i] && g_iommus[i]->agaw < agaw)
			agaw = g_iommus[i]->agaw;
	return agaw;
}

dmar_domain *dmar_of(iommu_domain *domain) { return static_cast<dmar_domain *>(domain->priv); }

}  // namespace

extern "C" {

int intel_iommu_domain_init(iommu_domain *domain)
{
	dmar_domain *dmar_domain = alloc_domain();
	if (!dmar_domain) {
		printk(KERN_ERR "intel_iommu_domain_init: dmar_domain == NULL\n");
		return -ENOMEM;
	}
	// This number is not what the hardware sees: the flag set below makes
	// domain_context_mapping_one take a separate id from each unit.
	dmar_domain->id = vm_domid++;
	dmar_domain->iommu_bmp = 0;
	dmar_domain->flags = DOMAIN_FLAG_VIRTUAL_MACHINE;
	if (md_domain_init(dmar_domain, DEFAULT_DOMAIN_ADDRESS_WIDTH)) {
		printk(KERN_ERR "intel_iommu_domain_init() failed\n");
		// Teardown copes with the half-built domain: its device list is empty and its null page
		// table is skipped.
		vm_domain_exit(dmar_domain);
		return -ENOMEM;
	}
	domain->priv = dmar_domain;
	return 0;
}

void intel_iommu_domain_destroy(iommu_domain *domain)
{
	dmar_domain *dmar_domain = dmar_of(domain);
	domain->priv = nullptr;
	vm_domain_exit(dmar_domain);
}

int intel_iommu_attach_device(iommu_domain *domain, device *dev)
{
	dmar_domain *dmar_domain = dmar_of(domain);
	pci_dev *pdev = to_pci_dev(dev);
	// The device must leave its old domain first, because domain_context_mapping_one keeps a
	// context entry that is already present. An error further down therefore leaves the device
	// outside its old domain.
	if (domain_context_mapped(pdev) > 0) {
		struct dmar_domain *old = find_dev_domain(pdev);
		if (old && old != dmar_domain) {
			if (dmar_domain->flags & (DOMAIN_FLAG_VIRTUAL_MACHINE | DOMAIN_FLAG_STATIC_IDENTITY))
				domain_remove_one_dev_info(old, pdev);
			else
				domain_remove_dev_info(old);
		}
	}
	intel_iommu *iommu = device_to_iommu(0, (u8)pdev->bus->number, (u8)pdev->devfn);
	if (!iommu)
		return -ENODEV;
	u64 top = agaw_top(iommu->agaw);
	if (top < dmar_domain->max_addr) {
		printk(KERN_ERR "%s: iommu agaw (%d) is not sufficient for the mapped address (%llx)\n",
			"intel_iommu_attach_device", iommu->agaw, (unsigned long long)dmar_domain->max_addr);
		return -EFAULT;
	}
	return domain_add_dev_info(dmar_domain, pdev, CONTEXT_TT_MULTI_LEVEL);
}

void intel_iommu_detach_device(iommu_domain *domain, device *dev)
{
	domain_remove_one_dev_info(dmar_of(domain), to_pci_dev(dev));
}

int intel_iommu_map_range(iommu_domain *domain, unsigned long iova, u64 hpa, size_t size, int iommu_prot)
{
	dmar_domain *dmar_domain = dmar_of(domain);
	int prot = 0;
	if (iommu_prot & IOMMU_READ)
		prot |= (int)DMA_PTE_READ;
	if (iommu_prot & IOMMU_WRITE)
		prot |= (int)DMA_PTE_WRITE;
	// Snooping is requested just when the domain's units support it, as domain_update_iommu_cap
	// last worked out.
	if ((iommu_prot & IOMMU_CACHE) && dmar_domain->iommu_snooping)
		prot |= (int)DMA_PTE_SNP;
	u64 end = (u64)iova + size;
	// Only a range reaching past the recorded top needs the width check, since everything below it
	// was checked before.
	if (dmar_domain->max_addr < end) {
		int min_agaw = domain_min_agaw(dmar_domain);
		if (agaw_top(min_agaw) < end) {
			printk(KERN_ERR "%s: iommu agaw (%d) is not sufficient for the mapped address (%llx)\n",
				"intel_iommu_map_range", min_agaw, (unsigned long long)end);
			return -EFAULT;
		}
		dmar_domain->max_addr = end;
	}
	// The offset of hpa within its page counts too: offset 0x800 with size 0x1000 touches 2 pages.
	unsigned long pages = (unsigned long)(((hpa & (VTD_PAGE_SIZE - 1)) + size + VTD_PAGE_SIZE - 1) >> VTD_PAGE_SHIFT);
	return __domain_mapping(dmar_domain, iova >> VTD_PAGE_SHIFT, nullptr, (unsigned long)(hpa >> VTD_PAGE_SHIFT),
				pages, prot);
}

void intel_iommu_unmap_range(iommu_domain *domain, unsigned long iova, size_t size)
{
	// The last page below is inclusive, so a zero size would put it before the first.
	if (!size)
		return;
	dmar_domain *dmar_domain = dmar_of(domain);
	dma_pte_clear_range(dmar_domain, iova >> VTD_PAGE_SHIFT, (unsigned long)(((u64)iova + size - 1) >> VTD_PAGE_SHIFT));
	// The recorded top drops only when the topmost range goes; a hole lower down leaves it as a
	// valid upper bound.
	if (dmar_domain->max_addr == (u64)iova + size)
		dmar_domain->max_addr = iova;
}

u64 intel_iommu_iova_to_phys(iommu_domain *domain, unsigned long iova)
{
	dma_pte *pte = pfn_to_dma_pte(dmar_of(domain), iova >> VTD_PAGE_SHIFT);
	return pte ? dma_pte_addr(pte) : 0;
}

int intel_iommu_domain_has_cap(iommu_domain *domain, unsigned long cap)
{
	// The answer can change as units join or leave the domain.
	if (cap == IOMMU_CAP_CACHE_COHERENCY)
		return dmar_of(domain)->iommu_snooping;
	return 0;
}

const iommu_ops intel_iommu_ops = {
	.domain_init = intel_iommu_domain_init,
	.domain_destroy = intel_iommu_domain_destroy,
	.attach_dev = intel_iommu_attach_device,
	.detach_dev = intel_iommu_detach_device,
	.map = intel_iommu_map_range,
	.unmap = intel_iommu_unmap_range,
	.iova_to_phys = intel_iommu_iova_to_phys,
	.domain_has_cap = intel_iommu_domain_has_cap,
};

}  // extern "C"
