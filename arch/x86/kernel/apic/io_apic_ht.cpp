// HyperTransport device interrupts on x86: a vector for the interrupt, the message that
// reaches the chosen CPUs, and the "PCI-HT" chip that masks through the device.
#include <asm/apic.h>
#include <asm/io_apic.h>
#include <quorv/errno.h>
#include <quorv/htirq.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

namespace {

// Composes the two-word HyperTransport interrupt message and later redirects it. arch_setup_ht_irq
// obtains a vector, writes a masked message to the device and then installs ht_irq_chip with the
// edge handler. Affinity changes arrive through that chip at set_ht_irq_affinity, which patches
// the current message. Both paths use the same two helpers, so the destination is split
// identically: the low word takes its low bits and the high word what lies above bit 7.
u32 ht_low_target(u32 lo, unsigned int dest, unsigned int vector)
{
	lo &= ~(HT_IRQ_LOW_VECTOR_MASK | HT_IRQ_LOW_DEST_ID_MASK);
	return lo | ((vector << HT_IRQ_LOW_VECTOR_SHIFT) & HT_IRQ_LOW_VECTOR_MASK) |
	       ((dest << HT_IRQ_LOW_DEST_ID_SHIFT) & HT_IRQ_LOW_DEST_ID_MASK);
}

u32 ht_high_target(u32 hi, unsigned int dest)
{
	// A destination of 0x123 leaves 0x1 here and 0x23 for the low word.
	return (hi & ~HT_IRQ_HIGH_DEST_ID_MASK) | ((dest >> 8) & HT_IRQ_HIGH_DEST_ID_MASK);
}

int set_ht_irq_affinity(unsigned int irq, const cpumask *mask)
{
	irq_desc *desc = irq_to_desc(irq);
	unsigned int dest = set_desc_affinity(desc, mask);
	if (dest == BAD_APICID)
		return -1;
	irq_cfg *cfg = static_cast<irq_cfg *>(desc->chip_data);
	ht_irq_msg msg;
	fetch_ht_irq_msg(irq, &msg);
	// cfg->vector is read only after set_desc_affinity, which may have assigned a new one; the
	// message's other bits are kept.
	msg.address_lo = ht_low_target(msg.address_lo, dest, cfg->vector);
	msg.address_hi = ht_high_target(msg.address_hi, dest);
	write_ht_irq_msg(irq, &msg);
	return 0;
}

irq_chip ht_irq_chip = {
	.name = "PCI-HT",
	.ack = ack_apic_edge,
	.mask = mask_ht_irq,
	.unmask = unmask_ht_irq,
	.set_affinity = set_ht_irq_affinity,
	.retrigger = ioapic_retrigger_irq,
};

}  // namespace

extern "C" int arch_setup_ht_irq(unsigned int irq, pci_dev *dev)
{
	if (disable_apic)
		return -ENXIO;
	irq_cfg *cfg = irq_cfg_of(irq);
	int err = assign_irq_vector((int)irq, cfg, apic->target_cpus());
	if (err)
		return err;
	unsigned int dest = apic->cpu_mask_to_apicid_and(&cfg->domain, apic->target_cpus());
	// Edge-triggered and masked until a handler unmasks it.
	ht_irq_msg msg;
	msg.address_hi = ht_high_target(0, dest);
	msg.address_lo = ht_low_target(HT_IRQ_LOW_BASE, dest, cfg->vector) |
			 (apic->irq_dest_mode ? HT_IRQ_LOW_DM_LOGICAL : 0) |
			 (apic->irq_delivery_mode == dest_LowestPrio ? HT_IRQ_LOW_MT_ARBITRATED : 0) |
			 HT_IRQ_LOW_IRQ_MASKED;
	write_ht_irq_msg(irq, &msg);
	set_irq_chip_and_handler_name(irq, &ht_irq_chip, handle_edge_irq, "edge");
	dev_printk(KERN_DEBUG, &dev->dev, "irq %d for HT\n", irq);
	return 0;
}
