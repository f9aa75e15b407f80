// The registry of the generic IOMMU API: the one installed table and the calls that forward
// to it. The driver's operations do their own locking.
#include <quorv/export.h>
#include <quorv/iommu.h>

#include <quorv/bug.h>
#include <quorv/slab.h>

namespace {
const iommu_ops *iommu_table;
}  // namespace

extern "C" {

void register_iommu(const iommu_ops *ops)
{
	if (iommu_table)
		BUG();
	iommu_table = ops;
}

bool iommu_found(void) { return iommu_table != nullptr; }
EXPORT_SYMBOL(iommu_found);

iommu_domain *iommu_domain_alloc(void)
{
	// Only a registered driver can build a domain.
	if (!iommu_table)
		return nullptr;
	auto *domain = (iommu_domain *)kmalloc(sizeof(iommu_domain), GFP_KERNEL);
	if (!domain)
		return nullptr;
	domain->priv = nullptr;
	if (iommu_table->domain_init(domain)) {
		kfree(domain);
		return nullptr;
	}
	return domain;
}
EXPORT_SYMBOL(iommu_domain_alloc);

void iommu_domain_free(iommu_domain *domain)
{
	iommu_table->domain_destroy(domain);
	kfree(domain);
}
EXPORT_SYMBOL(iommu_domain_free);

int iommu_attach_device(iommu_domain *domain, device *dev) { return iommu_table->attach_dev(domain, dev); }
EXPORT_SYMBOL(iommu_attach_device);

void iommu_detach_device(iommu_domain *domain, device *dev) { iommu_table->detach_dev(domain, dev); }
EXPORT_SYMBOL(iommu_detach_device);

int iommu_map_range(iommu_domain *domain, unsigned long iova, u64 paddr, size_t size, int prot)
{
	return iommu_table->map(domain, iova, paddr, size, prot);
}
EXPORT_SYMBOL(iommu_map_range);

void iommu_unmap_range(iommu_domain *domain, unsigned long iova, size_t size)
{
	iommu_table->unmap(domain, iova, size);
}
EXPORT_SYMBOL(iommu_unmap_range);

u64 iommu_iova_to_phys(iommu_domain *domain, unsigned long iova) { return iommu_table->iova_to_phys(domain, iova); }
EXPORT_SYMBOL(iommu_iova_to_phys);

int iommu_domain_has_cap(iommu_domain *domain, unsigned long cap) { return iommu_table->domain_has_cap(domain, cap); }
EXPORT_SYMBOL(iommu_domain_has_cap);

}  // extern "C"
