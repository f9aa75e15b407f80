// Queued invalidation of a remapping unit: a ring of descriptors the unit reads, each
// submission followed by a wait descriptor whose status word the unit writes when done.
#include <asm/system.h>
#include <quorv/bug.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/intel-iommu.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

// A unit that does not snoop the processor caches would read stale memory, so the descriptor is
// written back for it.
void flush_desc(intel_iommu *iommu, qi_desc *d)
{
	if (!ecap_coherent(iommu->ecap))
		iommu_flush_cpu_cache(d, sizeof(*d));
}

// Frees in ring order from the tail: with slots 4 and 5 in use and 6 and 7 done, nothing is freed
// until 4 and 5 finish. The caller holds q_lock.
void reclaim_free_desc(q_inval *qi)
{
	while (qi->desc_status[qi->free_tail] == QI_DONE || qi->desc_status[qi->free_tail] == QI_ABORT) {
		qi->desc_status[qi->free_tail] = QI_FREE;
		qi->free_tail = (qi->free_tail + 1) % QI_LENGTH;
		qi->free_cnt++;
	}
}

// Polled by qi_submit_sync under q_lock. 0 means keep waiting, -EAGAIN that the request was
// aborted and must be submitted again, -EINVAL that the unit refused the descriptor.
int qi_check_fault(intel_iommu *iommu, int index)
{
	q_inval *qi = iommu->qi;
	int wait_index = (index + 1) % QI_LENGTH;
	// Another submitter that handled a time-out may already have aborted this request.
	if (qi->desc_status[wait_index] == QI_ABORT)
		return -EAGAIN;
	u32 fault = dmar_readl(iommu->reg, DMAR_FSTS_REG);

	// The unit stopped at our descriptor: it is replaced by the wait descriptor so that the
	// queue can go on, and the submitter is told.
	if (fault & DMA_FSTS_IQE) {
		// The head register is a byte offset and a descriptor is 16 bytes, so 0x60 means slot 6.
		// An error at another slot is left to the submitter that owns it.
		u32 head = dmar_readl(iommu->reg, DMAR_IQH_REG);
		if ((int)(head >> 4) == index) {
			printk(KERN_ERR "VT-d detected invalid descriptor: low=%llx, high=%llx\n",
				(unsigned long long)qi->desc[index].low, (unsigned long long)qi->desc[index].high);
			// The copy writes the same status word as the real wait descriptor. It must be in
			// memory before the error bit is cleared, because the unit then fetches the slot
			// again.
			qi->desc[index] = qi->desc[wait_index];
			flush_desc(iommu, &qi->desc[index]);
			dmar_writel(iommu->reg, DMAR_FSTS_REG, DMA_FSTS_IQE);
			return -EINVAL;
		}
	}

	// A time-out drops every pending descriptor; the submitters start over.
	if (fault & DMA_FSTS_ITE) {
		// Slots are taken in pairs from 0, so wait descriptors have odd indices. Stepping back one
		// and setting bit 0 lands on one: 6 gives 5, and 7 gives 7.
		int head = (int)((dmar_readl(iommu->reg, DMAR_IQH_REG) >> 4) % QI_LENGTH);
		head = ((head - 1 + QI_LENGTH) % QI_LENGTH) | 1;
		int tail = (int)((dmar_readl(iommu->reg, DMAR_IQT_REG) >> 4) % QI_LENGTH);
		tail = ((tail - 1 + QI_LENGTH) % QI_LENGTH) | 1;
		dmar_writel(iommu->reg, DMAR_FSTS_REG, DMA_FSTS_ITE);
		do {
			if (qi->desc_status[head] == QI_IN_USE)
				qi->desc_status[head] = QI_ABORT;
			// Steps of two stay on the odd slots; adding QI_LENGTH keeps the value from going
			// negative when 1 wraps round.
			head = (head - 2 + QI_LENGTH) % QI_LENGTH;
		} while (head != tail);
		if (qi->desc_status[wait_index] == QI_ABORT)
			return -EAGAIN;
	}
	if (fault & DMA_FSTS_ICE)
		dmar_writel(iommu->reg, DMAR_FSTS_REG, DMA_FSTS_ICE);
	return 0;
}

// Shared by first start and re-enabling. It resets the ring's counters, so no submission may be in
// flight, and iommu->qi must already be set.
void __dmar_enable_qi(intel_iommu *iommu)
{
	q_inval *qi = iommu->qi;
	qi->free_head = qi->free_tail = 0;
	qi->free_cnt = QI_LENGTH;
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	// The tail register goes to 0 to match free_head before the queue is switched on, so the unit
	// starts with nothing to fetch.
	dmar_writel(iommu->reg, DMAR_IQT_REG, 0);
	dmar_writeq(iommu->reg, DMAR_IQA_REG, (u64)__pa(qi->desc));
	// gcmd mirrors the command bits that are on; writing QIE alone would switch the others off.
	iommu->gcmd |= DMA_GCMD_QIE;
	dmar_writel(iommu->reg, DMAR_GCMD_REG, iommu->gcmd);
	dmar_wait_op(iommu, DMAR_GSTS_REG, DMA_GSTS_QIES, true);
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

}  // namespace

extern "C" {

// Busy-waits until the unit has carried out the request, repeating it after an abort. Without a
// queue it returns 0 and does nothing.
int qi_submit_sync(qi_desc *desc, intel_iommu *iommu)
{
	q_inval *qi = iommu->qi;
	if (!qi)
		return 0;
	int rc;
	do {
		unsigned long flags;
		spin_lock_irqsave(&qi->q_lock, flags);
		// Two slots are used and at least one must stay free: a full ring would make tail equal
		// head, which the unit reads as empty. The lock is dropped so that others can reclaim
		// slots.
		while (qi->free_cnt < 3) {
			spin_unlock_irqrestore(&qi->q_lock, flags);
			cpu_relax();
			spin_lock_irqsave(&qi->q_lock, flags);
		}
		int index = qi->free_head;
		int wait_index = (index + 1) % QI_LENGTH;
		qi->desc_status[index] = qi->desc_status[wait_index] = QI_IN_USE;
		qi->desc[index] = *desc;
		// On reaching this descriptor the unit stores QI_DONE at the physical address of the wait
		// slot's status word, which the loop below polls.
		qi_desc wait_desc = {
			.low = QI_IWD_STATUS_DATA(QI_DONE) | QI_IWD_STATUS_WRITE | QI_IWD_TYPE,
			.high = (u64)__pa(&qi->desc_status[wait_index]),
		};
		qi->desc[wait_index] = wait_desc;
		flush_desc(iommu, &qi->desc[index]);
		flush_desc(iommu, &qi->desc[wait_index]);
		qi->free_head = (qi->free_head + 2) % QI_LENGTH;
		qi->free_cnt -= 2;
		spin_lock(&iommu->register_lock);
		// This write hands both descriptors to the unit, so they are filled and flushed first.
		// Slot 6 is written as 0x60. register_lock nests inside q_lock, with interrupts already
		// off.
		dmar_writel(iommu->reg, DMAR_IQT_REG, (u32)qi->free_head << 4);
		spin_unlock(&iommu->register_lock);

		rc = 0;
		// The unit changes this word behind the compiler's back, hence the volatile read.
		while (*static_cast<volatile int *>(&qi->desc_status[wait_index]) != QI_DONE) {
			rc = qi_check_fault(iommu, index);
			if (rc)
				break;
			spin_unlock_irqrestore(&qi->q_lock, flags);
			cpu_relax();
			spin_lock_irqsave(&qi->q_lock, flags);
		}
		// The unit reports on the wait slot alone; left in use, the request slot would block
		// reclaim_free_desc for good.
		qi->desc_status[index] = QI_DONE;
		reclaim_free_desc(qi);
		spin_unlock_irqrestore(&qi->q_lock, flags);
	} while (rc == -EAGAIN);
	return rc;
}

void qi_global_iec(intel_iommu *iommu)
{
	qi_desc desc = {.low = QI_IEC_TYPE, .high = 0};
	qi_submit_sync(&desc, iommu);
}

void qi_flush_context(intel_iommu *iommu, u16 did, u16 sid, u8 fm, u64 type)
{
	qi_desc desc = {
		.low = QI_CC_TYPE | (type & 3) << 4 | (u64)did << 16 | (u64)sid << 32 | (u64)(fm & 3) << 48,
		.high = 0,
	};
	qi_submit_sync(&desc, iommu);
}

void qi_flush_iotlb(intel_iommu *iommu, u16 did, u64 addr, unsigned int size_order, u64 type)
{
	u64 low = QI_IOTLB_TYPE | (type & 3) << 4 | (u64)did << 16;
	if (cap_write_drain(iommu->cap))
		low |= 1 << 6;
	if (cap_read_drain(iommu->cap))
		low |= 1 << 7;
	// The page address fills the bits from 12 up and the order the low six: order 3 at 0x10000
	// gives 0x10003.
	qi_desc desc = {.low = low, .high = (addr & ~0xfffull) | (size_order & 0x3f)};
	qi_submit_sync(&desc, iommu);
}

void qi_flush_dev_iotlb(intel_iommu *iommu, u16 sid, u16 qdep, u64 addr, unsigned int mask)
{
	u64 high;
	if (mask) {
		// The range must be aligned to its own size, 4 KiB << mask.
		BUG_ON(addr & ((1ull << (12 + mask)) - 1));
		// The size is coded as a run of ones from bit 12, with bit 0 marking a range: mask 3 at
		// 0x10000 gives 0x13001, eight pages.
		high = ((addr | ((1ull << (11 + mask)) - 1)) & ~0xfffull) | 1;
	} else {
		high = addr & ~0xfffull;
	}
	if (qdep >= QI_DEV_IOTLB_MAX_INVS)
		qdep = 0;
	qi_desc desc = {.low = QI_DIOTLB_TYPE | (u64)qdep << 16 | (u64)sid << 32, .high = high};
	qi_submit_sync(&desc, iommu);
}

// Goes by the status register and not by iommu->qi, so it also stops a queue that was running
// before dmar_enable_qi was called.
void dmar_disable_qi(intel_iommu *iommu)
{
	if (!ecap_qis(iommu->ecap))
		return;
	unsigned long flags;
	spin_lock_irqsave(&iommu->register_lock, flags);
	if (dmar_readl(iommu->reg, DMAR_GSTS_REG) & DMA_GSTS_QIES) {
		// Give the unit the operation time-out to drain the queue, then go on regardless.
		for (unsigned long us = 0; us < DMAR_OPERATION_TIMEOUT_US; us++) {
			if (dmar_readl(iommu->reg, DMAR_IQT_REG) == dmar_readl(iommu->reg, DMAR_IQH_REG))
				break;
			udelay(1);
		}
		iommu->gcmd &= ~DMA_GCMD_QIE;
		dmar_writel(iommu->reg, DMAR_GCMD_REG, iommu->gcmd);
		dmar_wait_op(iommu, DMAR_GSTS_REG, DMA_GSTS_QIES, false);
	}
	spin_unlock_irqrestore(&iommu->register_lock, flags);
}

// Nonzero makes init_dmars fall back to register-based invalidation. A unit that already has a
// queue is left as it is.
int dmar_enable_qi(intel_iommu *iommu)
{
	if (!ecap_qis(iommu->ecap))
		return -ENOENT;
	if (iommu->qi)
		return 0;
	auto *qi = static_cast<q_inval *>(kmalloc(sizeof(q_inval), GFP_ATOMIC));
	if (!qi)
		return -ENOMEM;
	unsigned long page = __get_free_pages(GFP_ATOMIC | GFP_ZERO, 0);
	qi->desc_status = static_cast<int *>(kzalloc(QI_LENGTH * sizeof(int), GFP_ATOMIC));
	// Both allocations are checked together, so either may be missing here; kfree accepts null.
	if (!page || !qi->desc_status) {
		if (page)
			free_page(page);
		kfree(qi->desc_status);
		kfree(qi);
		return -ENOMEM;
	}
	qi->desc = reinterpret_cast<qi_desc *>(page);
	qi->free_head = qi->free_tail = 0;
	qi->free_cnt = QI_LENGTH;
	spin_lock_init(&qi->q_lock);
	// Set before the call because __dmar_enable_qi finds the ring through it.
	iommu->qi = qi;
	__dmar_enable_qi(iommu);
	return 0;
}

// Keeps the ring's memory but starts again at slot 0; iommu_resume uses it to program the queue
// registers anew.
int dmar_reenable_qi(intel_iommu *iommu)
{
	if (!ecap_qis(iommu->ecap) || !iommu->qi)
		return -ENOENT;
	dmar_disable_qi(iommu);
	__dmar_enable_qi(iommu);
	return 0;
}

}  // extern "C"
