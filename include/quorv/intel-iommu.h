// A DMA remapping hardware unit: its registers and what its capabilities say.
#pragma once

#include <quorv/spinlock.h>
#include <quorv/types.h>

#define DMAR_VER_REG 0x0
#define DMAR_CAP_REG 0x8
#define DMAR_ECAP_REG 0x10
#define DMAR_VER_MAJOR(v) (((v) & 0xf0) >> 4)
#define DMAR_VER_MINOR(v) ((v) & 0x0f)

#define cap_sagaw(c) (((c) >> 8) & 0x1f)
#define cap_fault_reg_offset(c) ((((c) >> 24) & 0x3ff) * 16)
#define cap_num_fault_regs(c) ((((c) >> 40) & 0xff) + 1)
#define ecap_iotlb_offset(e) ((((e) >> 8) & 0x3ff) * 16)
#define ecap_niotlb_iunits(e) ((((e) >> 24) & 0xff) + 1)
#define DEFAULT_DOMAIN_ADDRESS_WIDTH 48

extern "C" {
struct intel_iommu {
	void *reg;
	u64 cap;
	u64 ecap;
	u32 gcmd;
	spinlock_t register_lock;
	int seq_id;
	int agaw;
	int msagaw;
	unsigned int irq;
	char name[13];
};

int alloc_iommu(struct dmar_drhd_unit *drhd);
void free_iommu(intel_iommu *iommu);
// The highest adjusted guest address width the unit supports within width bits; -1 for none.
int __iommu_calculate_agaw(intel_iommu *iommu, int width);
}
