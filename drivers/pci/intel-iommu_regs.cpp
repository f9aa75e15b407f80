// The register sequences of a remapping unit: the root table's address, the write buffer,
// translation on and off, protected memory off, and the register-based cache invalidations.
// Each runs under the unit's register lock; a unit that never completes one stops the system.
#include <quorv/bug.h>
#include <quorv/intel-iommu.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include <asm/io.h>
#include <asm/page_types.h>

extern "C" {


void iommu_set_root_entry(intel_iommu *iommu)
{
	u64 addr = (u64)__pa(iommu->root_entry);
	unsigned long flag;
	spin_lock_irqsave(&iommu->register_lock, flag);
	dmar_writeq(iommu->reg, DMAR_RTADDR_REG, addr);
	dmar_writel(iommu->reg, DMAR_GCMD_REG, iommu->gcmd | DMA_GCMD_SRTP);
	dmar_wait_op(iommu, DMAR_GSTS_REG, DMA_GSTS_RTPS, true);
	spin_unlock_irqrestore(&iommu->register_lock, flag);
}

void iommu_flush_write_buffer(intel_iommu *iommu)
{
	if (!rwbf_quirk && !cap_rwbf(iommu->cap))
		return;
	unsigned long flag;
	spin_lock_irqsave(&iommu->register_lock, flag);
	dmar_writel(iommu->reg, DMAR_GCMD_REG, iommu->gcmd | DMA_GCMD_WBF);
	dmar_wait_op(iommu, DMAR_GSTS_REG, DMA_GSTS_WBFS, false);
	spin_unlock_irqrestore(&iommu->register_lock, flag);
}

static void set_translation(intel_iommu *iommu, bool on)
{
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	if (on)
		iommu->gcmd |= DMA_GCMD_TE;
	else
		iommu->gcmd &= ~DMA_GCMD_TE;
	dmar_writel(iommu->reg, DMAR_GCMD_REG, iommu->gcmd);
	dmar_wait_op(iommu, DMAR_GSTS_REG, DMA_GSTS_TES, on);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

void iommu_enable_translation(intel_iommu *iommu) { set_translation(iommu, true); }

void iommu_disable_translation(intel_iommu *iommu) { set_translation(iommu, false); }

void iommu_disable_protect_mem_regions(intel_iommu *iommu)
{
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	u32 pmen = dmar_readl(iommu->reg, DMAR_PMEN_REG);
	dmar_writel(iommu->reg, DMAR_PMEN_REG, pmen & ~DMA_PMEN_EPM);
	dmar_wait_op(iommu, DMAR_PMEN_REG, DMA_PMEN_PRS, false);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

// The command register is 64 bits; its busy bit is in the upper half.
static void wait_busy64(intel_iommu *iommu, unsigned int off)
{
	dmar_wait_op(iommu, off + 4, 1u << 31, false);
}

void __iommu_flush_context(intel_iommu *iommu, u16 did, u16 sid, u8 fm, u64 type)
{
	u64 val;
	switch (type) {
	case DMA_CCMD_GLOBAL_INVL: val = DMA_CCMD_TYPE(1); break;
	case DMA_CCMD_DOMAIN_INVL: val = DMA_CCMD_TYPE(2) | did; break;
	case DMA_CCMD_DEVICE_INVL: val = DMA_CCMD_TYPE(3) | did | DMA_CCMD_SID(sid) | DMA_CCMD_FM(fm); break;
	default: BUG();
	}
	val |= DMA_CCMD_ICC;
	unsigned long flag;
	spin_lock_irqsave(&iommu->register_lock, flag);
	dmar_writeq(iommu->reg, DMAR_CCMD_REG, val);
	wait_busy64(iommu, DMAR_CCMD_REG);
	spin_unlock_irqrestore(&iommu->register_lock, flag);
}

void __iommu_flush_iotlb(intel_iommu *iommu, u16 did, u64 addr, unsigned int size_order, u64 type)
{
	unsigned int tlb_offset = (unsigned int)ecap_iotlb_offset(iommu->ecap);
	u64 val, val_iva = 0;
	switch (type) {
	case DMA_TLB_GLOBAL_FLUSH: val = DMA_TLB_TYPE(1); break;
	case DMA_TLB_DSI_FLUSH: val = DMA_TLB_TYPE(2) | DMA_TLB_DID(did); break;
	case DMA_TLB_PSI_FLUSH:
		val = DMA_TLB_TYPE(3) | DMA_TLB_DID(did);
		val_iva = size_order | addr;
		break;
	default: BUG();
	}
	val |= DMA_TLB_IVT;
	if (cap_write_drain(iommu->cap))
		val |= DMA_TLB_WRITE_DRAIN;
	unsigned long flag;
	spin_lock_irqsave(&iommu->register_lock, flag);
	if (val_iva)
		dmar_writeq(iommu->reg, tlb_offset, val_iva);
	dmar_writeq(iommu->reg, tlb_offset + 8, val);
	wait_busy64(iommu, tlb_offset + 8);
	val = dmar_readq(iommu->reg, tlb_offset + 8);
	spin_unlock_irqrestore(&iommu->register_lock, flag);
	if (DMA_TLB_IAIG(val) == 0)
		printk(KERN_ERR "IOMMU: flush IOTLB failed\n");
}

void iommu_flush_iotlb_psi(intel_iommu *iommu, u16 did, unsigned long pfn, unsigned int pages)
{
	BUG_ON(pages == 0);
	unsigned int mask = 0;
	while ((1u << mask) < pages)
		mask++;
	u64 addr = (u64)pfn << VTD_PAGE_SHIFT;
	if (!cap_pgsel_inv(iommu->cap) || mask > cap_max_amask_val(iommu->cap))
		iommu->flush.flush_iotlb(iommu, did, 0, 0, DMA_TLB_DSI_FLUSH);
	else
		iommu->flush.flush_iotlb(iommu, did, addr, mask, DMA_TLB_PSI_FLUSH);
	// In caching mode domain 0 stands for new entries, which no device IOTLB can hold.
	if ((!cap_caching_mode(iommu->cap) || did) && iommu->domains && iommu->domains[did])
		iommu_flush_dev_iotlb(iommu->domains[did], addr, mask);
}

}  // extern "C"
