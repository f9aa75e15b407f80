// HyperTransport interrupt messages: an interrupt per vector register pair of the device's
// interrupt-discovery capability, written through its index/data window only when a half
// changed.
#include <asm/io_apic.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/htirq.h>
#include <quorv/irq.h>
#include <quorv/pci.h>
#include <quorv/pci_ht.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {
// The window is one index register for all vectors of a device.
DEFINE_SPINLOCK(ht_irq_lock);

ht_irq_cfg *ht_cfg(unsigned int irq) { return static_cast<ht_irq_cfg *>(get_irq_data(irq)); }

// Starts from the cached message, so the high half stays equal and only the low dword goes out to
// the device.
void ht_set_mask_bit(unsigned int irq, bool masked)
{
	ht_irq_msg msg;
	fetch_ht_irq_msg(irq, &msg);
	msg.address_lo = masked ? (msg.address_lo | HT_IRQ_LOW_IRQ_MASKED) : (msg.address_lo & ~HT_IRQ_LOW_IRQ_MASKED);
	write_ht_irq_msg(irq, &msg);
}
}  // namespace

extern "C" {

void write_ht_irq_msg(unsigned int irq, ht_irq_msg *msg)
{
	ht_irq_cfg *cfg = ht_cfg(irq);
	unsigned long flags;
	spin_lock_irqsave(&ht_irq_lock, flags);
	if (cfg->msg.address_lo != msg->address_lo) {
		// Selecting a register and writing its data are two config cycles; without the lock
		// another vector could move the index in between.
		pci_write_config_byte(cfg->dev, cfg->pos + HT_IRQ_INDEX, (u8)cfg->idx);
		pci_write_config_dword(cfg->dev, cfg->pos + HT_IRQ_DATA, msg->address_lo);
	}
	if (cfg->msg.address_hi != msg->address_hi) {
		pci_write_config_byte(cfg->dev, cfg->pos + HT_IRQ_INDEX, (u8)(cfg->idx + 1));
		pci_write_config_dword(cfg->dev, cfg->pos + HT_IRQ_DATA, msg->address_hi);
	}
	// The callback runs under ht_irq_lock with interrupts off, so it must not sleep.
	if (cfg->update)
		cfg->update(cfg->dev, (int)irq, msg);
	// Stored last, because the comparisons above need the old values.
	cfg->msg = *msg;
	spin_unlock_irqrestore(&ht_irq_lock, flags);
}

void fetch_ht_irq_msg(unsigned int irq, ht_irq_msg *msg) { *msg = ht_cfg(irq)->msg; }
void mask_ht_irq(unsigned int irq) { ht_set_mask_bit(irq, true); }
void unmask_ht_irq(unsigned int irq) { ht_set_mask_bit(irq, false); }

// Returns the interrupt number, or a negative error with nothing left allocated.
int __ht_create_irq(pci_dev *dev, int idx, ht_irq_update_t *update)
{
	int pos = pci_find_ht_capability(dev, HT_CAPTYPE_IRQ);
	if (!pos)
		return -EINVAL;
	u32 data;
	unsigned long flags;
	spin_lock_irqsave(&ht_irq_lock, flags);
	pci_write_config_byte(dev, pos + HT_IRQ_INDEX, HT_IRQ_MAX_INDEX_REG);
	pci_read_config_dword(dev, pos + HT_IRQ_DATA, &data);
	spin_unlock_irqrestore(&ht_irq_lock, flags);
	// Bits 16 to 23 hold the highest vector index: 0x00030000 gives 3, so idx 0 to 3 are accepted.
	int max_irq = (data >> 16) & 0xff;
	if (idx < 0 || idx > max_irq)
		return -EINVAL;

	ht_irq_cfg *cfg = static_cast<ht_irq_cfg *>(kmalloc(sizeof(*cfg), GFP_KERNEL));
	if (!cfg)
		return -ENOMEM;
	cfg->dev = dev;
	cfg->update = update;
	cfg->pos = (unsigned)pos;
	cfg->idx = HT_IRQ_VECTOR_REG(idx);
	// Stands for "nothing written yet": any half that differs from all ones goes out on the first
	// write.
	cfg->msg.address_lo = 0xffffffff;
	cfg->msg.address_hi = 0xffffffff;

	int irq = create_irq();
	if (irq <= 0) {
		kfree(cfg);
		return -EBUSY;
	}
	// write_ht_irq_msg finds cfg through this pointer, so it is stored before the message is set
	// up.
	set_irq_data((unsigned)irq, cfg);
	if (arch_setup_ht_irq((unsigned)irq, dev) < 0) {
		// Releases both the interrupt and cfg, so there is no separate kfree here.
		ht_destroy_irq((unsigned)irq);
		return -EBUSY;
	}
	return irq;
}
EXPORT_SYMBOL(__ht_create_irq);

int ht_create_irq(pci_dev *dev, int idx) { return __ht_create_irq(dev, idx, nullptr); }
EXPORT_SYMBOL(ht_create_irq);

void ht_destroy_irq(unsigned int irq)
{
	// Fetched first, as the irq data that points to it is cleared below.
	ht_irq_cfg *cfg = ht_cfg(irq);
	set_irq_chip(irq, nullptr);
	set_irq_data(irq, nullptr);
	destroy_irq(irq);
	kfree(cfg);
}

}  // extern "C"
