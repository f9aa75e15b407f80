// Interrupts of HyperTransport devices: the interrupt-discovery capability's per-vector
// registers, reached through its index/data window, written with the message the x86 side
// composes.
#pragma once

#include <quorv/types.h>

struct pci_dev;

struct ht_irq_msg {
	u32 address_lo;  // low register of the vector's pair
	u32 address_hi;  // high register
};

typedef void(ht_irq_update_t)(pci_dev *dev, int irq, ht_irq_msg *msg);

// One per interrupt, kept as the interrupt's data.
struct ht_irq_cfg {
	pci_dev *dev;
	ht_irq_update_t *update;  // run after each write, if set
	unsigned pos;             // the capability's offset
	unsigned idx;             // register index of the vector's low half
	ht_irq_msg msg;           // what the registers hold (all ones: not known)
};

// The low register: vector, destination and modes of the message, bit 0 masks it.
#define HT_IRQ_LOW_BASE 0xf8000000u
#define HT_IRQ_LOW_VECTOR_SHIFT 16
#define HT_IRQ_LOW_VECTOR_MASK 0x00ff0000u
#define HT_IRQ_LOW_DEST_ID_SHIFT 8
#define HT_IRQ_LOW_DEST_ID_MASK 0x0000ff00u
#define HT_IRQ_LOW_DM_LOGICAL 0x00000040u
#define HT_IRQ_LOW_RQEOI_LEVEL 0x00000020u
#define HT_IRQ_LOW_MT_ARBITRATED 0x00000004u
#define HT_IRQ_LOW_IRQ_MASKED 0x00000001u
// The high register holds the destination's bits from 8 on.
#define HT_IRQ_HIGH_DEST_ID_SHIFT 0
#define HT_IRQ_HIGH_DEST_ID_MASK 0x00ffffffu

// The capability's window: the index byte, then the data dword.
#define HT_IRQ_INDEX 2
#define HT_IRQ_DATA 4
// Register 1 holds, in bits 23..16, the highest vector index.
#define HT_IRQ_MAX_INDEX_REG 1
#define HT_IRQ_VECTOR_REG(idx) (0x10 + 2 * (idx))

extern "C" {
int __ht_create_irq(pci_dev *dev, int idx, ht_irq_update_t *update);
int ht_create_irq(pci_dev *dev, int idx);
void ht_destroy_irq(unsigned int irq);
void write_ht_irq_msg(unsigned int irq, ht_irq_msg *msg);
void fetch_ht_irq_msg(unsigned int irq, ht_irq_msg *msg);
void mask_ht_irq(unsigned int irq);
void unmask_ht_irq(unsigned int irq);
// The platform's side: a vector for irq and the message the device writes for it.
int arch_setup_ht_irq(unsigned int irq, pci_dev *dev);
}
