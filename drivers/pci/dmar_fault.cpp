// Translation faults of the remapping units: each unit's message interrupt, its fault records
// read and cleared, and each fault reported with its cause.
#include <asm/io_apic.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/dmar.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/msi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>

namespace {

// The fault code is the index, so the position of each string matters: code 5 picks "PTE Write
// access is not set". The array size is also the upper bound that dmar_get_fault_reason checks.
const char *const dma_remap_fault_reasons[] = {
	"Software",
	"Present bit in root entry is clear",
	"Present bit in context entry is clear",
	"Invalid context entry",
	"Access beyond MGAW",
	"PTE Write access is not set",
	"PTE Read access is not set",
	"Next page table ptr is invalid",
	"Root table address invalid",
	"Context table ptr is invalid",
	"non-zero reserved fields in RTP",
	"non-zero reserved fields in CTP",
	"non-zero reserved fields in PTE",
};

// These codes start at 0x20, so the first string answers 0x20 and the seventh 0x26. A string
// inserted in the middle would shift the text of the codes after it.
const char *const intr_remap_fault_reasons[] = {
	"Detected reserved fields in the decoded interrupt-remapped request",
	"Interrupt index exceeded the interrupt-remapping table size",
	"Present field in the IRTE entry is clear",
	"Error accessing interrupt-remapping table pointed by IRTA_REG",
	"Detected reserved fields in the IRTE entry",
	"Blocked a compatibility format interrupt request",
	"Blocked an interrupt request due to source-id verification failure",
};

// Works only after dmar_set_interrupt has stored the unit as the interrupt's data; the dmar_msi_
// functions below use the result unchecked.
intel_iommu *irq_iommu(unsigned int irq) { return static_cast<intel_iommu *>(get_irq_data(irq)); }

// dmar_fault calls this with the register lock dropped, as printing is slow. The source id splits
// into bus, slot and function: 0x00fa prints as 00:1f.2, since 0xfa >> 3 is 0x1f and 0xfa & 7 is
// 2.
void dmar_fault_do_one(int type, u8 fault_reason, u16 source_id, u64 addr)
{
	int fault_type;
	const char *reason = dmar_get_fault_reason(fault_reason, &fault_type);
	// For a blocked interrupt request the top 16 bits of the address carry the table index, hence
	// the shift by 48. A reason found in neither table is printed in the DMA form.
	if (fault_type == INTR_REMAP)
		printk(KERN_ERR "INTR-REMAP: Request device [[%02x:%02x.%d] fault index %llx\n"
				"INTR-REMAP:[fault reason %02d] %s\n",
			source_id >> 8, PCI_SLOT(source_id & 0xff), PCI_FUNC(source_id & 0xff),
			(unsigned long long)(addr >> 48), fault_reason, reason);
	else
		printk(KERN_ERR "DMAR:[%s] Request device [%02x:%02x.%d] fault addr %llx \n"
				"DMAR:[fault reason %02d] %s\n",
			type ? "DMA Read" : "DMA Write", source_id >> 8, PCI_SLOT(source_id & 0xff),
			PCI_FUNC(source_id & 0xff), (unsigned long long)addr, fault_reason, reason);
}

}  // namespace

extern "C" {

// With set true, one bit of mask being on is enough; with set false, all of them must be off. It
// spins without sleeping, so it can be used under a spinlock.
bool dmar_poll(intel_iommu *iommu, unsigned int off, u32 mask, bool set)
{
	for (unsigned long us = 0; ((dmar_readl(iommu->reg, off) & mask) != 0) != set; us++) {
		// The register is tested before the count, so a state already reached costs no delay, and
		// one more read follows the last delay before giving up.
		if (us >= DMAR_OPERATION_TIMEOUT_US)
			return false;
		udelay(1);
	}
	return true;
}

// For state changes the callers cannot go on without: there is no error to return, so a time-out
// stops the machine.
void dmar_wait_op(intel_iommu *iommu, unsigned int off, u32 mask, bool set)
{
	if (!dmar_poll(iommu, off, mask, set))
		panic("DMAR hardware is malfunctioning\n");
}

// Writes fault_type on every path, so the caller need not set it first. The strings are static and
// must not be freed.
const char *dmar_get_fault_reason(u8 fault_reason, int *fault_type)
{
	// Code 0x21 becomes index 1, "Interrupt index exceeded...". Codes 0x0d to 0x1f and those from
	// 0x27 up fit neither table and end as "Unknown".
	if (fault_reason >= 0x20 && fault_reason < 0x20 + ARRAY_SIZE(intr_remap_fault_reasons)) {
		*fault_type = INTR_REMAP;
		return intr_remap_fault_reasons[fault_reason - 0x20];
	}
	if (fault_reason < ARRAY_SIZE(dma_remap_fault_reasons)) {
		*fault_type = DMA_REMAP;
		return dma_remap_fault_reasons[fault_reason];
	}
	*fault_type = UNKNOWN;
	return "Unknown";
}

void dmar_msi_unmask(unsigned int irq)
{
	intel_iommu *iommu = irq_iommu(irq);
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	// Zero clears the mask in bit 31. Reading the register back pushes the posted write out to the
	// unit before the lock is released.
	dmar_writel(iommu->reg, DMAR_FECTL_REG, 0);
	(void)dmar_readl(iommu->reg, DMAR_FECTL_REG);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

void dmar_msi_mask(unsigned int irq)
{
	intel_iommu *iommu = irq_iommu(irq);
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	// Bit 31 holds back the fault message. The read back makes sure the mask has reached the unit
	// by the time the caller continues.
	dmar_writel(iommu->reg, DMAR_FECTL_REG, 0x80000000u);
	(void)dmar_readl(iommu->reg, DMAR_FECTL_REG);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

void dmar_msi_write(unsigned int irq, msi_msg *msg)
{
	intel_iommu *iommu = irq_iommu(irq);
	unsigned long flags;
	// The lock spans all three registers so that dmar_msi_read cannot pick up the data of one
	// message with the address of another.
	spin_lock_irqsave(&iommu->register_lock, flags);
	dmar_writel(iommu->reg, DMAR_FEDATA_REG, msg->data);
	dmar_writel(iommu->reg, DMAR_FEADDR_REG, msg->address_lo);
	dmar_writel(iommu->reg, DMAR_FEUADDR_REG, msg->address_hi);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

void dmar_msi_read(unsigned int irq, msi_msg *msg)
{
	intel_iommu *iommu = irq_iommu(irq);
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	msg->data = dmar_readl(iommu->reg, DMAR_FEDATA_REG);
	msg->address_lo = dmar_readl(iommu->reg, DMAR_FEADDR_REG);
	msg->address_hi = dmar_readl(iommu->reg, DMAR_FEUADDR_REG);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

// Besides being the interrupt handler it is called directly, by enable_drhd_fault_handling and by
// init_dmars with irq -1, so the number is ignored and only dev_id counts.
irqreturn_t dmar_fault(int, void *dev_id)
{
	auto *iommu = static_cast<intel_iommu *>(dev_id);
	unsigned long flag;
	spin_lock_irqsave(&iommu->register_lock, flag);
	u32 fault_status = dmar_readl(iommu->reg, DMAR_FSTS_REG);
	if (fault_status)
		printk(KERN_ERR "DRHD: handling fault status reg %x\n", fault_status);
	if (fault_status & DMA_FSTS_PPF) {
		// The status register names the record to start from, and the walk wraps round: with 8
		// records and index 6 the order is 6, 7, 0, 1 and so on.
		int fault_index = (int)dma_fsts_fault_record_index(fault_status);
		int records = (int)cap_num_fault_regs(iommu->cap);
		unsigned int reg = (unsigned int)cap_fault_reg_offset(iommu->cap);
		if (fault_index >= records)
			fault_index = 0;
		// At most one pass over the records: a record whose fault bit never clears must not
		// keep the processor in this handler.
		for (int seen = 0; seen < records; seen++) {
			// A record is 16 bytes, so record 2 starts at reg + 32. The dword at +12 holds the
			// fault bit, reason and type, the one at +8 the source id, and the first 8 bytes the
			// address.
			unsigned int rec = reg + (unsigned int)fault_index * 16;
			u32 data = dmar_readl(iommu->reg, rec + 12);
			if (!(data & DMA_FRCD_F))
				break;
			u8 fault_reason = (u8)dma_frcd_fault_reason(data);
			int type = (int)dma_frcd_type(data);
			u16 source_id = (u16)dma_frcd_source_id(dmar_readl(iommu->reg, rec + 8));
			u64 guest_addr = dma_frcd_page_addr(dmar_readq(iommu->reg, rec));
			// Writing the fault bit back as one clears it and hands the record back to the unit,
			// so the fields have to be read before this.
			dmar_writel(iommu->reg, rec + 12, DMA_FRCD_F);
			// The record now lives in locals, so the lock can be released while it is printed; it
			// is taken again before the next record is touched.
			spin_unlock_irqrestore(&iommu->register_lock, flag);
			dmar_fault_do_one(type, fault_reason, source_id, guest_addr);
			spin_lock_irqsave(&iommu->register_lock, flag);
			if (++fault_index >= records)
				fault_index = 0;
		}
	}
	fault_status = dmar_readl(iommu->reg, DMAR_FSTS_REG);
	dmar_writel(iommu->reg, DMAR_FSTS_REG, fault_status);
	spin_unlock_irqrestore(&iommu->register_lock, flag);
	return IRQ_HANDLED;
}

int dmar_set_interrupt(intel_iommu *iommu)
{
	if (iommu->irq)
		return 0;
	int irq = create_irq();
	// Zero is refused along with the errors because iommu->irq == 0 means that the unit has no
	// interrupt.
	if (irq <= 0) {
		printk(KERN_ERR "IOMMU: no free vectors\n");
		return -EINVAL;
	}
	// The dmar_msi_ functions reach the unit through this pointer, so it is stored before
	// arch_setup_dmar_msi sets up the message.
	set_irq_data((unsigned int)irq, iommu);
	iommu->irq = (unsigned int)irq;
	int ret = arch_setup_dmar_msi((unsigned int)irq);
	if (ret) {
		// Undoes the steps above; with irq back at 0 a later call starts afresh.
		set_irq_data((unsigned int)irq, nullptr);
		iommu->irq = 0;
		destroy_irq((unsigned int)irq);
		return ret;
	}
	ret = request_irq((unsigned int)irq, dmar_fault, 0, iommu->name, iommu);
	if (ret)
		printk(KERN_ERR "IOMMU: can't request irq\n");
	return ret;
}

// Stops at the first unit that fails; units handled before it keep their interrupts.
int enable_drhd_fault_handling(void)
{
	dmar_drhd_unit *drhd;
	list_for_each_entry(drhd, &dmar_drhd_units, list) {
		intel_iommu *iommu = drhd->iommu;
		int ret = dmar_set_interrupt(iommu);
		if (ret) {
			printk(KERN_ERR "DRHD %Lx: failed to enable fault,  interrupt, ret %d\n",
				(unsigned long long)drhd->reg_base_addr, ret);
			return -1;
		}
		// Reports and clears what the unit recorded before its interrupt was in place.
		dmar_fault((int)iommu->irq, iommu);
	}
	return 0;
}

}  // extern "C"
