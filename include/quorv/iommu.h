// The generic IOMMU API: one remapping driver registers its table, and device assignment
// builds I/O address spaces (domains) through it.
#pragma once

#include <quorv/types.h>

struct device;

// Protection bits of a mapping, and the capability a domain may have.
#define IOMMU_READ 1
#define IOMMU_WRITE 2
#define IOMMU_CACHE 4
#define IOMMU_CAP_CACHE_COHERENCY 1

extern "C" {
struct iommu_domain {
	void *priv;  // the driver's own record
};

struct iommu_ops {
	int (*domain_init)(iommu_domain *domain);
	void (*domain_destroy)(iommu_domain *domain);
	int (*attach_dev)(iommu_domain *domain, device *dev);
	void (*detach_dev)(iommu_domain *domain, device *dev);
	int (*map)(iommu_domain *domain, unsigned long iova, u64 paddr, size_t size, int prot);
	void (*unmap)(iommu_domain *domain, unsigned long iova, size_t size);
	u64 (*iova_to_phys)(iommu_domain *domain, unsigned long iova);
	int (*domain_has_cap)(iommu_domain *domain, unsigned long cap);
};

// One table at most: a second registration is a fatal error.
void register_iommu(const iommu_ops *ops);
bool iommu_found(void);
// A new domain with the driver's init run; none without a driver or memory, or when init fails.
iommu_domain *iommu_domain_alloc(void);
void iommu_domain_free(iommu_domain *domain);
int iommu_attach_device(iommu_domain *domain, device *dev);
void iommu_detach_device(iommu_domain *domain, device *dev);
int iommu_map_range(iommu_domain *domain, unsigned long iova, u64 paddr, size_t size, int prot);
void iommu_unmap_range(iommu_domain *domain, unsigned long iova, size_t size);
u64 iommu_iova_to_phys(iommu_domain *domain, unsigned long iova);
int iommu_domain_has_cap(iommu_domain *domain, unsigned long cap);
}
