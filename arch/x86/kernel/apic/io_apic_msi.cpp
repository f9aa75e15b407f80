// Message interrupts on x86: an interrupt and vector per descriptor, the message that reaches
// the chosen CPUs, the "PCI-MSI" chip that masks through the device, and the "HPET_MSI" and
// "DMAR_MSI" chips of the HPET's comparators and the remapping units' fault reports.
#include <asm/apic.h>
#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <quorv/errno.h>
#include <quorv/intel-iommu.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/msi.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

extern "C" {

int msi_compose_msg(pci_dev *, unsigned int irq, msi_msg *msg)
{
	if (disable_apic)
		return -ENXIO;
	irq_cfg *cfg = irq_cfg_of(irq);
	int err = assign_irq_vector(irq, cfg, apic->target_cpus());
	if (err)
		return err;
	unsigned int dest = apic->cpu_mask_to_apicid_and(&cfg->domain, apic->target_cpus());
	msi_format_msg(msg, dest, cfg->vector, apic->irq_dest_mode != 0,
		apic->irq_delivery_mode == dest_LowestPrio);
	return 0;
}

namespace {

// Moves a message interrupt to the CPUs of mask: its message, read and written back through
// the device's own operations, gets the new destination and vector. A device with a wide
// destination (wide_dest) takes the destination's bits above the low byte in its upper address.
int retarget_msi(unsigned int irq, const cpumask *mask, void (*read)(irq_desc *, msi_msg *),
		 void (*write)(irq_desc *, msi_msg *), bool wide_dest = false)
{
	irq_desc *desc = irq_to_desc(irq);
	unsigned int dest = set_desc_affinity(desc, mask);
	if (dest == BAD_APICID)
		return -1;
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	msi_msg msg;
	read(desc, &msg);
	msg.data = (msg.data & ~MSI_DATA_VECTOR_MASK) | cfg->vector;
	msg.address_lo &= ~0x000ffff0u;
	msg.address_lo |= (dest << MSI_ADDR_DEST_ID_SHIFT) & MSI_ADDR_DEST_ID_MASK;
	if (wide_dest)
		msg.address_hi = dest & ~0xffu;
	write(desc, &msg);
	return 0;
}

void read_pci_msi(irq_desc *desc, msi_msg *msg) { get_cached_msi_msg_desc(desc->msi_desc, msg); }
void write_pci_msi(irq_desc *desc, msi_msg *msg) { write_msi_msg_desc(desc->msi_desc, msg); }

int set_msi_irq_affinity(unsigned int irq, const cpumask *mask)
{
	return retarget_msi(irq, mask, read_pci_msi, write_pci_msi);
}

irq_chip msi_chip = {
	.name = "PCI-MSI",
	.ack = ack_apic_edge,
	.mask = mask_msi_irq,
	.unmask = unmask_msi_irq,
	.set_affinity = set_msi_irq_affinity,
	.retrigger = ioapic_retrigger_irq,
};

int setup_msi_irq(pci_dev *dev, msi_desc *desc, unsigned int irq)
{
	msi_msg msg;
	int ret = msi_compose_msg(dev, irq, &msg);
	if (ret < 0)
		return ret;
	set_irq_msi(irq, desc);
	write_msi_msg(irq, &msg);
	set_irq_chip_and_handler_name(irq, &msi_chip, handle_edge_irq, "edge");
	dev_printk(KERN_DEBUG, &dev->dev, "irq %d for MSI/MSI-X\n", irq);
	return 0;
}

// The HPET's comparators deliver their messages through their own route registers.
void read_hpet_msi(irq_desc *desc, msi_msg *msg) { hpet_msi_read(desc->irq, msg); }
void write_hpet_msi(irq_desc *desc, msi_msg *msg) { hpet_msi_write(desc->irq, msg); }

int hpet_msi_set_affinity(unsigned int irq, const cpumask *mask)
{
	return retarget_msi(irq, mask, read_hpet_msi, write_hpet_msi);
}

irq_chip hpet_msi_type = {
	.name = "HPET_MSI",
	.ack = ack_apic_edge,
	.mask = hpet_msi_mask,
	.unmask = hpet_msi_unmask,
	.set_affinity = hpet_msi_set_affinity,
	.retrigger = ioapic_retrigger_irq,
};

}  // namespace

int arch_setup_hpet_msi(unsigned int irq)
{
	msi_msg msg;
	int ret = msi_compose_msg(nullptr, irq, &msg);
	if (ret < 0)
		return ret;
	hpet_msi_write(irq, &msg);
	irq_to_desc(irq)->status |= IRQ_MOVE_PCNTXT;
	set_irq_chip_and_handler_name(irq, &hpet_msi_type, handle_edge_irq, "edge");
	return 0;
}

int arch_setup_msi_irqs(pci_dev *dev, int nvec, int type)
{
	// A block of MSI vectors would need consecutive aligned vectors: one is all we grant.
	if (type == PCI_CAP_ID_MSI && nvec > 1)
		return 1;
	unsigned int irq_want = nr_irqs_gsi;
	msi_desc *desc;
	list_for_each_entry(desc, &dev->msi_list, list) {
		unsigned int irq = create_irq_nr(irq_want, 0);
		if (irq == 0)
			return -1;
		irq_want = irq + 1;
		int ret = setup_msi_irq(dev, desc, irq);
		if (ret < 0) {
			destroy_irq(irq);
			return ret;
		}
	}
	return 0;
}

void arch_teardown_msi_irq(unsigned int irq) { destroy_irq(irq); }

// A remapping unit's fault interrupt: its message lives in the unit's own registers.
namespace {
void read_dmar_msi(irq_desc *desc, msi_msg *msg) { dmar_msi_read(desc->irq, msg); }
void write_dmar_msi(irq_desc *desc, msi_msg *msg) { dmar_msi_write(desc->irq, msg); }

int dmar_msi_set_affinity(unsigned int irq, const cpumask *mask)
{
	return retarget_msi(irq, mask, read_dmar_msi, write_dmar_msi, true);
}

irq_chip dmar_msi_type = {
	.name = "DMAR_MSI",
	.ack = ack_apic_edge,
	.mask = dmar_msi_mask,
	.unmask = dmar_msi_unmask,
	.set_affinity = dmar_msi_set_affinity,
	.retrigger = ioapic_retrigger_irq,
};
}  // namespace

int arch_setup_dmar_msi(unsigned int irq)
{
	msi_msg msg;
	int ret = msi_compose_msg(nullptr, irq, &msg);
	if (ret < 0)
		return ret;
	dmar_msi_write(irq, &msg);
	set_irq_chip_and_handler_name(irq, &dmar_msi_type, handle_edge_irq, "edge");
	return 0;
}

}  // extern "C"
