// A DMA remapping hardware unit: its registers and what its capabilities say.
#pragma once

#include <quorv/irqreturn.h>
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

#define DMAR_GCMD_REG 0x18
#define DMAR_GSTS_REG 0x1c
#define DMAR_FSTS_REG 0x34
#define DMAR_FECTL_REG 0x38
#define DMAR_FEDATA_REG 0x3c
#define DMAR_FEADDR_REG 0x40
#define DMAR_FEUADDR_REG 0x44
#define DMAR_IQH_REG 0x80
#define DMAR_IQT_REG 0x88
#define DMAR_IQA_REG 0x90

#define DMA_GCMD_QIE (1u << 26)
#define DMA_GSTS_QIES (1u << 26)
#define DMA_FSTS_PPF (1u << 1)
#define DMA_FSTS_IQE (1u << 4)
#define DMA_FSTS_ICE (1u << 5)
#define DMA_FSTS_ITE (1u << 6)
#define dma_fsts_fault_record_index(s) (((s) >> 8) & 0xff)
#define DMA_FRCD_F 0x80000000u
#define dma_frcd_type(d) (((d) >> 30) & 1)
#define dma_frcd_fault_reason(c) ((c) & 0xff)
#define dma_frcd_source_id(c) ((c) & 0xffff)
#define dma_frcd_page_addr(d) ((d) & ~0xfffull)

#define cap_write_drain(c) (((c) >> 54) & 1)
#define cap_read_drain(c) (((c) >> 55) & 1)
#define ecap_coherent(e) ((e) & 1)
#define ecap_qis(e) (((e) >> 1) & 1)

// Queued invalidation: a ring of 256 descriptors and a status word each.
#define QI_LENGTH 256
enum { QI_FREE, QI_IN_USE, QI_DONE, QI_ABORT };
#define QI_CC_TYPE 0x1
#define QI_IOTLB_TYPE 0x2
#define QI_DIOTLB_TYPE 0x3
#define QI_IEC_TYPE 0x4
#define QI_IWD_TYPE 0x5
#define QI_IWD_STATUS_DATA(d) ((u64)(d) << 32)
#define QI_IWD_STATUS_WRITE (1ull << 5)
#define QI_DEV_IOTLB_MAX_INVS 32

// Granularities of the context and IOTLB invalidations.
#define DMA_CCMD_GLOBAL_INVL 1
#define DMA_CCMD_DOMAIN_INVL 2
#define DMA_CCMD_DEVICE_INVL 3
#define DMA_TLB_GLOBAL_FLUSH 1
#define DMA_TLB_DSI_FLUSH 2
#define DMA_TLB_PSI_FLUSH 3

struct qi_desc {
	u64 low, high;
};

struct q_inval {
	spinlock_t q_lock;
	qi_desc *desc;
	int *desc_status;
	int free_head, free_tail;
	int free_cnt;
};

enum faulttype { DMA_REMAP, INTR_REMAP, UNKNOWN };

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
	q_inval *qi;
};

inline u32 dmar_readl(const void *reg, unsigned int off)
{
	return *reinterpret_cast<const volatile u32 *>(static_cast<const u8 *>(reg) + off);
}
inline u64 dmar_readq(const void *reg, unsigned int off)
{
	return dmar_readl(reg, off) | (u64)dmar_readl(reg, off + 4) << 32;
}
inline void dmar_writel(void *reg, unsigned int off, u32 val)
{
	*reinterpret_cast<volatile u32 *>(static_cast<u8 *>(reg) + off) = val;
}
inline void dmar_writeq(void *reg, unsigned int off, u64 val)
{
	dmar_writel(reg, off, (u32)val);
	dmar_writel(reg, off + 4, (u32)(val >> 32));
}

struct msi_msg;

// Fault reporting through the unit's message interrupt.
int dmar_set_interrupt(intel_iommu *iommu);
irqreturn_t dmar_fault(int irq, void *dev_id);
const char *dmar_get_fault_reason(u8 fault_reason, int *fault_type);
void dmar_msi_write(unsigned int irq, msi_msg *msg);
void dmar_msi_read(unsigned int irq, msi_msg *msg);
void dmar_msi_mask(unsigned int irq);
void dmar_msi_unmask(unsigned int irq);
int arch_setup_dmar_msi(unsigned int irq);
int enable_drhd_fault_handling(void);

// The "intel_iommu=" words and the engine's start-up (-ENODEV when it stays off).
extern int dmar_map_gfx;
extern int dmar_forcedac;
extern int intel_iommu_strict;
int intel_iommu_setup(char *str);
int intel_iommu_init(void);

// Queued invalidation.
int dmar_enable_qi(intel_iommu *iommu);
void dmar_disable_qi(intel_iommu *iommu);
int dmar_reenable_qi(intel_iommu *iommu);
int qi_submit_sync(qi_desc *desc, intel_iommu *iommu);
void qi_global_iec(intel_iommu *iommu);
void qi_flush_context(intel_iommu *iommu, u16 did, u16 sid, u8 fm, u64 type);
void qi_flush_iotlb(intel_iommu *iommu, u16 did, u64 addr, unsigned int size_order, u64 type);
void qi_flush_dev_iotlb(intel_iommu *iommu, u16 sid, u16 qdep, u64 addr, unsigned int mask);
// Register waits give a unit 10 seconds, counted in microsecond delays (the register lock
// keeps interrupts, and so the clock, off).
#define DMAR_OPERATION_TIMEOUT_US 10000000UL
// Polls until the register's mask bits are all clear (set false) or any is set (set true);
// false after the time-out.
bool dmar_poll(intel_iommu *iommu, unsigned int off, u32 mask, bool set);
// The same for register sequences: a unit that never answers stops the system.
void dmar_wait_op(intel_iommu *iommu, unsigned int off, u32 mask, bool set);

int alloc_iommu(struct dmar_drhd_unit *drhd);
void free_iommu(intel_iommu *iommu);
// The highest adjusted guest address width the unit supports within width bits; -1 for none.
int __iommu_calculate_agaw(intel_iommu *iommu, int width);
}
