// Message-signalled interrupts of PCI functions: the per-vector descriptors, the MSI and MSI-X
// capability layouts, and the x86 message format.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct pci_dev;

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};

struct msi_desc {
	struct {
		u8 is_msix : 1;
		u8 multiple : 3;
		u8 maskbit : 1;
		u8 is_64 : 1;
		u8 pos;
		u16 entry_nr;
		unsigned default_irq;
	} msi_attrib;
	u32 masked;
	unsigned int irq;
	list_head list;
	union {
		void *mask_base;
		u8 mask_pos;
	};
	pci_dev *dev;
	msi_msg msg;
};

struct msix_entry {
	u32 vector;
	u16 entry;
};

// The function's INTx disable bit must not be touched around message interrupts.
#define PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG 1

// Capability registers.
#define PCI_MSI_FLAGS 2
#define PCI_MSI_FLAGS_ENABLE 0x0001
#define PCI_MSI_FLAGS_QMASK 0x000e
#define PCI_MSI_FLAGS_QSIZE 0x0070
#define PCI_MSI_FLAGS_64BIT 0x0080
#define PCI_MSI_FLAGS_MASKBIT 0x0100
#define PCI_MSI_ADDRESS_LO 4
#define PCI_MSI_ADDRESS_HI 8
#define PCI_MSI_DATA_32 8
#define PCI_MSI_DATA_64 12
#define PCI_MSI_MASK_32 12
#define PCI_MSI_MASK_64 16
#define PCI_MSIX_FLAGS 2
#define PCI_MSIX_FLAGS_QSIZE 0x07ff
#define PCI_MSIX_FLAGS_MASKALL 0x4000
#define PCI_MSIX_FLAGS_ENABLE 0x8000
#define PCI_MSIX_TABLE 4
#define PCI_MSIX_FLAGS_BIRMASK 7
#define PCI_MSIX_ENTRY_SIZE 16
#define PCI_MSIX_ENTRY_LOWER_ADDR 0
#define PCI_MSIX_ENTRY_UPPER_ADDR 4
#define PCI_MSIX_ENTRY_DATA 8
#define PCI_MSIX_ENTRY_VECTOR_CTRL 12
#define PCI_MSIX_ENTRY_CTRL_MASKBIT 1

// x86 message address and data.
#define MSI_ADDR_BASE_LO 0xfee00000u
#define MSI_ADDR_DEST_MODE_LOGICAL (1u << 2)
#define MSI_ADDR_REDIRECTION_LOWPRI (1u << 3)
#define MSI_ADDR_DEST_ID_SHIFT 12
#define MSI_ADDR_DEST_ID_MASK 0x000ff000u
#define MSI_DATA_VECTOR_MASK 0xffu
#define MSI_DATA_DELIVERY_LOWPRI (1u << 8)
#define MSI_DATA_LEVEL_ASSERT (1u << 14)

// The message an x86 CPU takes as an edge interrupt on vector for destination dest.
static inline void msi_format_msg(msi_msg *msg, unsigned int dest, unsigned int vector, bool logical,
	bool lowest_priority)
{
	msg->address_hi = 0;
	msg->address_lo = MSI_ADDR_BASE_LO | ((dest << MSI_ADDR_DEST_ID_SHIFT) & MSI_ADDR_DEST_ID_MASK) |
			  (logical ? MSI_ADDR_DEST_MODE_LOGICAL : 0) |
			  (lowest_priority ? MSI_ADDR_REDIRECTION_LOWPRI : 0);
	msg->data = (vector & MSI_DATA_VECTOR_MASK) | (lowest_priority ? MSI_DATA_DELIVERY_LOWPRI : 0) |
		    MSI_DATA_LEVEL_ASSERT;
}

// Every vector an MSI capability with this control word can have, as mask bits.
static inline u32 msi_capable_mask(u16 control)
{
	unsigned int c = (control & PCI_MSI_FLAGS_QMASK) >> 1;
	return c >= 5 ? 0xffffffffu : (1u << (1u << c)) - 1;
}

extern "C" {
void pci_msi_init_pci_dev(pci_dev *dev);
int pci_enable_msi_block(pci_dev *dev, unsigned int nvec);
int pci_enable_msix(pci_dev *dev, msix_entry *entries, int nvec);
void pci_disable_msi(pci_dev *dev);
void pci_msi_shutdown(pci_dev *dev);
void pci_disable_msix(pci_dev *dev);
void pci_msix_shutdown(pci_dev *dev);
void msi_remove_pci_irq_vectors(pci_dev *dev);
int pci_msix_table_size(pci_dev *dev);
int pci_msix_table_place(pci_dev *dev, int pos, int nr_entries, u64 *phys);
void pci_restore_msi_state(pci_dev *dev);
void pci_no_msi(void);
int pci_msi_enabled(void);
void write_msi_msg(unsigned int irq, msi_msg *msg);
void write_msi_msg_desc(msi_desc *desc, msi_msg *msg);
void read_msi_msg(unsigned int irq, msi_msg *msg);
void read_msi_msg_desc(msi_desc *desc, msi_msg *msg);
void get_cached_msi_msg(unsigned int irq, msi_msg *msg);
void get_cached_msi_msg_desc(msi_desc *desc, msi_msg *msg);
// The mask of one vector, written through the device; the new cached state.
u32 msi_mask_irq(msi_desc *desc, u32 mask, u32 flag);
u32 msix_mask_irq(msi_desc *desc, u32 flag);
void mask_msi_irq(unsigned int irq);
void unmask_msi_irq(unsigned int irq);
// The platform's side: interrupts for the device's descriptors, and their release.
int arch_msi_check_device(pci_dev *dev, int nvec, int type);
int arch_setup_msi_irqs(pci_dev *dev, int nvec, int type);
void arch_teardown_msi_irqs(pci_dev *dev);
void arch_teardown_msi_irq(unsigned int irq);
int msi_compose_msg(pci_dev *pdev, unsigned int irq, msi_msg *msg);
}

static inline int pci_enable_msi(pci_dev *dev) { return pci_enable_msi_block(dev, 1); }
