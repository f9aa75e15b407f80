// A DMA remapping hardware unit: its registers and what its capabilities say.
#pragma once

#include <quorv/iova.h>
#include <quorv/irqreturn.h>
#include <quorv/list.h>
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
#define DMAR_RTADDR_REG 0x20
#define DMAR_CCMD_REG 0x28
#define DMAR_PMEN_REG 0x64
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
#define DMA_GCMD_TE (1u << 31)
#define DMA_GSTS_TES (1u << 31)
#define DMA_GCMD_SRTP (1u << 30)
#define DMA_GSTS_RTPS (1u << 30)
#define DMA_GCMD_WBF (1u << 27)
#define DMA_GSTS_WBFS (1u << 27)
#define DMA_PMEN_EPM (1u << 31)
#define DMA_PMEN_PRS 1u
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
#define cap_rwbf(c) (((c) >> 4) & 1)
#define cap_caching_mode(c) (((c) >> 7) & 1)
#define cap_ndoms(c) (1UL << (4 + 2 * ((c) & 7)))
#define cap_mgaw(c) ((int)(((c) >> 16) & 0x3f) + 1)
#define cap_zlr(c) (((c) >> 22) & 1)
#define cap_pgsel_inv(c) (((c) >> 39) & 1)
#define cap_max_amask_val(c) ((unsigned int)((c) >> 48) & 0x3f)
#define ecap_coherent(e) ((e) & 1)
#define ecap_qis(e) (((e) >> 1) & 1)
#define ecap_dev_iotlb_support(e) (((e) >> 2) & 1)
#define ecap_pass_through(e) (((e) >> 6) & 1)
#define ecap_sc_support(e) (((e) >> 7) & 1)

// Register-based invalidation: the context command and the IOTLB pair.
#define DMA_CCMD_ICC (1ull << 63)
#define DMA_CCMD_TYPE(t) ((u64)(t) << 61)
#define DMA_CCMD_SID(s) ((u64)(s) << 16)
#define DMA_CCMD_FM(m) ((u64)((m) & 3) << 32)
#define DMA_TLB_IVT (1ull << 63)
#define DMA_TLB_TYPE(t) ((u64)(t) << 60)
#define DMA_TLB_DID(d) ((u64)(d) << 32)
#define DMA_TLB_WRITE_DRAIN (1ull << 48)
#define DMA_TLB_IAIG(v) (((v) >> 57) & 7)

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

// Translation structures, 4 KB pages.
#define VTD_PAGE_SHIFT 12
#define VTD_PAGE_SIZE (1ul << VTD_PAGE_SHIFT)
#define VTD_PAGE_MASK (~0xfffull)
#define LEVEL_STRIDE 9
#define LEVEL_MASK 0x1ff
#define DMA_PTE_READ 1ull
#define DMA_PTE_WRITE 2ull
#define DMA_PTE_SNP 0x800ull
#define CONTEXT_TT_MULTI_LEVEL 0
#define CONTEXT_TT_DEV_IOTLB 1
#define CONTEXT_TT_PASS_THROUGH 2

struct root_entry {
	u64 val;
	u64 rsvd1;
};
#define ROOT_ENTRY_NR (4096 / sizeof(root_entry))

struct context_entry {
	u64 lo;
	u64 hi;
};

struct dma_pte {
	u64 val;
};

// Domain flags.
#define DOMAIN_FLAG_P2P_MULTIPLE_DEVICES 1
#define DOMAIN_FLAG_VIRTUAL_MACHINE 2
#define DOMAIN_FLAG_STATIC_IDENTITY 4
#define DEFAULT_DOMAIN_GAW 48
// The 32-bit limit frame of every domain's address space.
#define IOVA_PFN_32BIT 0xfffffUL

struct intel_iommu;
struct pci_dev;

extern "C" {
struct dmar_domain;

// Cache invalidation, queued or through the registers.
struct iommu_flush {
	void (*flush_context)(intel_iommu *iommu, u16 did, u16 sid, u8 fm, u64 type);
	void (*flush_iotlb)(intel_iommu *iommu, u16 did, u64 addr, unsigned int size_order, u64 type);
};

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
	unsigned long *domain_ids;  // ids in use
	dmar_domain **domains;  // by id
	spinlock_t lock;  // root and context tables, domain ids
	root_entry *root_entry;
	iommu_flush flush;
	u32 *iommu_state;  // fault-event registers over suspend
};

struct dmar_domain {
	int id;
	unsigned long iommu_bmp;  // units attached, by seq_id
	list_head devices;  // device_domain_info
	iova_domain iovad;
	dma_pte *pgd;
	int gaw;
	int agaw;
	int flags;
	int iommu_coherency;
	int iommu_snooping;
	int iommu_count;
	spinlock_t iommu_lock;
	u64 max_addr;
};

struct device_domain_info {
	list_head link;  // in the domain's list
	list_head global;  // in device_domain_list
	int segment;
	u8 bus;
	u8 devfn;
	pci_dev *dev;  // null: a bridge standing for what is behind it
	intel_iommu *iommu;  // set when the device IOTLB is used
	dmar_domain *domain;
};
// The mark, in a device's archdata, of one that is never translated.
#define DUMMY_DEVICE_DOMAIN_INFO ((device_domain_info *)(-1))

inline int agaw_to_level(int agaw) { return agaw + 2; }
inline int agaw_to_width(int agaw) { return 30 + agaw * LEVEL_STRIDE; }
inline int width_to_agaw(int width) { return (width - 30) / LEVEL_STRIDE; }
// The last frame a domain of gaw bits can address (frames are 32 bits here).
inline unsigned long domain_max_pfn(int gaw)
{
	return gaw - VTD_PAGE_SHIFT >= 32 ? ~0UL : (1UL << (gaw - VTD_PAGE_SHIFT)) - 1;
}
inline bool dma_pte_present(const dma_pte *pte) { return pte->val & 3; }
inline u64 dma_pte_addr(const dma_pte *pte) { return pte->val & VTD_PAGE_MASK; }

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
// The highest adjusted guest address width the unit supports for a 48-bit domain, and for a
// 64-bit one; -1 when none.
int iommu_calculate_agaw(intel_iommu *iommu);
int iommu_calculate_max_sagaw(intel_iommu *iommu);

// Register sequences of a unit.
void iommu_set_root_entry(intel_iommu *iommu);
void iommu_flush_write_buffer(intel_iommu *iommu);
void iommu_enable_translation(intel_iommu *iommu);
void iommu_disable_translation(intel_iommu *iommu);
void iommu_disable_protect_mem_regions(intel_iommu *iommu);
void __iommu_flush_context(intel_iommu *iommu, u16 did, u16 sid, u8 fm, u64 type);
void __iommu_flush_iotlb(intel_iommu *iommu, u16 did, u64 addr, unsigned int size_order, u64 type);
void iommu_flush_iotlb_psi(intel_iommu *iommu, u16 did, unsigned long pfn, unsigned int pages);
extern int rwbf_quirk;

// Page tables of a domain.
void *alloc_pgtable_page(void);
void free_pgtable_page(void *vaddr);
void *iommu_kmem_cache_alloc(struct kmem_cache *cache);
// Writes processor caches back so that a unit that does not snoop sees the tables.
void iommu_flush_cpu_cache(void *addr, unsigned int size);
void domain_flush_cache(dmar_domain *domain, void *addr, unsigned int size);
// The table an interior entry leads to, made when missing; null without memory.
dma_pte *dma_pte_next_table(dmar_domain *domain, dma_pte *pte);
dma_pte *pfn_to_dma_pte(dmar_domain *domain, unsigned long pfn);
void dma_pte_clear_range(dmar_domain *domain, unsigned long start_pfn, unsigned long last_pfn);
void dma_pte_free_pagetable(dmar_domain *domain, unsigned long start_pfn, unsigned long last_pfn);
int __domain_mapping(dmar_domain *domain, unsigned long iov_pfn, struct scatterlist *sg,
		     unsigned long phys_pfn, unsigned long nr_pages, int prot);
extern int dumps;

// Domains, their ids and the devices in them.
extern intel_iommu **g_iommus;
extern int g_num_of_iommus;
extern dmar_domain *si_domain;
extern iova_domain reserved_iova_list;
extern list_head device_domain_list;
extern spinlock_t device_domain_lock;
extern int hw_pass_through;
extern int iommu_identity_mapping;
extern struct kmem_cache *iommu_domain_cache;
extern struct kmem_cache *iommu_devinfo_cache;
#define IDENTMAP_ALL 1
#define IDENTMAP_GFX 2
#define IDENTMAP_AZALIA 4

intel_iommu *device_to_iommu(int segment, u8 bus, u8 devfn);
int iommu_attach_domain(dmar_domain *domain, intel_iommu *iommu);
void iommu_detach_domain(dmar_domain *domain, intel_iommu *iommu);
int iommu_init_domains(intel_iommu *iommu);
void free_dmar_iommu(intel_iommu *iommu);
dmar_domain *alloc_domain(void);
void free_domain_mem(dmar_domain *domain);
int domain_init(dmar_domain *domain, int guest_width);
int md_domain_init(dmar_domain *domain, int guest_width);
void domain_update_iommu_cap(dmar_domain *domain);
intel_iommu *domain_get_iommu(dmar_domain *domain);
void domain_exit(dmar_domain *domain);
void vm_domain_exit(dmar_domain *domain);
dmar_domain *get_domain_for_dev(pci_dev *pdev, int gaw);
dmar_domain *get_valid_domain_for_dev(pci_dev *pdev);
dmar_domain *find_dev_domain(pci_dev *pdev);
int domain_context_mapping_one(dmar_domain *domain, int segment, u8 bus, u8 devfn, int translation);
int domain_context_mapping(dmar_domain *domain, pci_dev *pdev, int translation);
int domain_context_mapped(pci_dev *pdev);
int device_context_mapped(intel_iommu *iommu, u8 bus, u8 devfn);
int domain_add_dev_info(dmar_domain *domain, pci_dev *pdev, int translation);
void iommu_detach_dev(intel_iommu *iommu, u8 bus, u8 devfn);
void domain_remove_one_dev_info(dmar_domain *domain, pci_dev *pdev);
void domain_remove_dev_info(dmar_domain *domain);
void free_context_table(intel_iommu *iommu);
int iommu_should_identity_map(pci_dev *pdev, int startup);
int iommu_domain_identity_map(dmar_domain *domain, u64 start, u64 end);
int iommu_prepare_identity_map(pci_dev *pdev, u64 start, u64 end);
int si_domain_init(int hw);
int identity_mapping(pci_dev *pdev);

// The DMA-mapping table over remapping, its deferred unmap flush and the IOMMU API's table.
extern const struct dma_map_ops intel_dma_ops;
extern const struct iommu_ops intel_iommu_ops;
#define HIGH_WATER_MARK 250
struct deferred_flush_tables {
	int next;
	iova *iova[HIGH_WATER_MARK];
	dmar_domain *domain[HIGH_WATER_MARK];
};
extern deferred_flush_tables *deferred_flush;
extern int list_size;
int iommu_no_mapping(struct device *dev);
void add_unmap(dmar_domain *domain, iova *iova);
void flush_unmaps_timeout(unsigned long data);
void iommu_flush_dev_iotlb(dmar_domain *domain, u64 addr, unsigned int mask);
void iommu_disable_dev_iotlb(device_domain_info *info);
iova *intel_alloc_iova(struct device *dev, dmar_domain *domain, unsigned long nrpages, u64 dma_mask);
extern struct notifier_block device_nb;
int intel_iommu_domain_init(struct iommu_domain *domain);
void intel_iommu_domain_destroy(struct iommu_domain *domain);
int intel_iommu_attach_device(struct iommu_domain *domain, struct device *dev);
void intel_iommu_detach_device(struct iommu_domain *domain, struct device *dev);
int intel_iommu_map_range(struct iommu_domain *domain, unsigned long iova, u64 hpa, size_t size, int prot);
void intel_iommu_unmap_range(struct iommu_domain *domain, unsigned long iova, size_t size);
u64 intel_iommu_iova_to_phys(struct iommu_domain *domain, unsigned long iova);
int intel_iommu_domain_has_cap(struct iommu_domain *domain, unsigned long cap);
int init_dmars(void);
int iommu_suspend(struct sys_device *dev, struct pm_message state);
int iommu_resume(struct sys_device *dev);
}
