// The message-interrupt calls the interrupt layer makes by interrupt number: masking, the
// message, and the release of a device's interrupts.
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/msi.h>
#include <quorv/pci.h>

extern "C" {

namespace {

void msi_set_mask_bit(unsigned int irq, u32 flag)
{
	msi_desc *desc = irq_to_desc(irq)->msi_desc;
	if (desc->msi_attrib.is_msix) {
		desc->masked = msix_mask_irq(desc, flag);
	} else {
		u32 bit = 1u << (irq - desc->irq);
		desc->masked = msi_mask_irq(desc, bit, flag ? bit : 0);
	}
}

}  // namespace

void mask_msi_irq(unsigned int irq) { msi_set_mask_bit(irq, 1); }
void unmask_msi_irq(unsigned int irq) { msi_set_mask_bit(irq, 0); }

void read_msi_msg(unsigned int irq, msi_msg *msg) { read_msi_msg_desc(irq_to_desc(irq)->msi_desc, msg); }
EXPORT_SYMBOL(read_msi_msg);
void write_msi_msg(unsigned int irq, msi_msg *msg) { write_msi_msg_desc(irq_to_desc(irq)->msi_desc, msg); }
void get_cached_msi_msg(unsigned int irq, msi_msg *msg)
{
	get_cached_msi_msg_desc(irq_to_desc(irq)->msi_desc, msg);
}
EXPORT_SYMBOL(get_cached_msi_msg);

// A driver that still has a handler on one of the interrupts must free it first.
__attribute__((weak)) void arch_teardown_msi_irqs(pci_dev *dev)
{
	msi_desc *entry;
	list_for_each_entry(entry, &dev->msi_list, list) {
		if (!entry->irq)
			continue;
		for (int i = 0; i < (1 << entry->msi_attrib.multiple); i++)
			BUG_ON(irq_to_desc(entry->irq + i)->action);
	}
	list_for_each_entry(entry, &dev->msi_list, list) {
		if (!entry->irq)
			continue;
		for (int i = 0; i < (1 << entry->msi_attrib.multiple); i++)
			arch_teardown_msi_irq(entry->irq + i);
	}
}

}  // extern "C"
