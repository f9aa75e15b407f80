// Fix-ups run on every new device by identifier, before it is registered: option lists of a
// few sound cards that under-describe themselves, and system-board ranges that partly overlap
// a PCI device's window (disabled, so nobody claims what a PCI driver needs).
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "base.h"

extern "C" {

static bool option_is_dependent(const pnp_option *option) { return option->flags & PNP_OPTION_DEPENDENT; }

static unsigned int option_set(const pnp_option *option)
{
	return (option->flags >> PNP_OPTION_SET_SHIFT) & PNP_OPTION_SET_MASK;
}

// A copy of the port option right after it, moved up by offset.
static void quirk_awe32_add_ports(pnp_dev *dev, pnp_option *option, unsigned int offset)
{
	auto *copy = static_cast<pnp_option *>(kmalloc(sizeof(pnp_option), GFP_KERNEL));
	if (!copy) {
		pnp_printk(KERN_ERR, dev, "couldn't add ioport region to option set %d\n", option_set(option));
		return;
	}
	*copy = *option;
	copy->u.port.min += offset;
	copy->u.port.max += offset;
	list_add(&copy->list, &option->list);
	pnp_printk(KERN_INFO, dev, "added ioport region %#llx-%#llx to set %d\n", (unsigned long long)copy->u.port.min,
		(unsigned long long)copy->u.port.max, option_set(option));
}

// The wavetable's two more port ranges, 0x400 and 0x800 above each set's base port.
static void quirk_awe32_resources(pnp_dev *dev)
{
	unsigned int set = ~0u;
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		if (!option_is_dependent(option) || option_set(option) == set)
			continue;
		set = option_set(option);
		if (option->type != RES_TYPE_IO)
			continue;
		quirk_awe32_add_ports(dev, option, 0x800);
		quirk_awe32_add_ports(dev, option, 0x400);
	}
}

static void quirk_cmi8330_resources(pnp_dev *dev)
{
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		if (!option_is_dependent(option))
			continue;
		if (option->type == RES_TYPE_IRQ) {
			memset(option->u.irq.map, 0, sizeof(option->u.irq.map));
			static const int irqs[] = {5, 7, 10};
			for (int irq : irqs)
				option->u.irq.map[irq / (8 * sizeof(unsigned long))] |= 1ul << (irq % (8 * sizeof(unsigned long)));
			pnp_printk(KERN_INFO, dev, "set possible IRQs in option set %d to 5, 7, 10\n", option_set(option));
		} else if (option->type == RES_TYPE_DMA && (option->u.dma.flags & 0x03) == PNP_DMA_8BIT &&
			   option->u.dma.map != 0x0a) {
			pnp_printk(KERN_INFO, dev, "changing possible DMA channel mask in option set %d from %#02x to 0x0A (1, 3)\n",
				option_set(option), option->u.dma.map);
			option->u.dma.map = 0x0a;
		}
	}
}

// The synthesiser's fixed port (the third port of a set) becomes a range, so that two such
// cards can both be configured.
static void quirk_sb16audio_resources(pnp_dev *dev)
{
	unsigned int prev_flags = ~0u;
	int port_count = 0;
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		if (option->flags != prev_flags) {
			prev_flags = option->flags;
			port_count = 0;
		}
		if (!option_is_dependent(option) || option->type != RES_TYPE_IO)
			continue;
		pnp_port *port = &option->u.port;
		if (++port_count != 3 || port->min != port->max)
			continue;
		port->max += 0x70;
		pnp_printk(KERN_INFO, dev, "increased option port range from %#llx-%#llx to %#llx-%#llx\n",
			(unsigned long long)port->min, (unsigned long long)port->min, (unsigned long long)port->min,
			(unsigned long long)port->max);
	}
}

static void quirk_ad1815_mpu_resources(pnp_dev *dev)
{
	pnp_option *irq_option = nullptr, *option;
	int count = 0;
	list_for_each_entry(option, &dev->options, list) {
		if (option->type == RES_TYPE_IRQ && !option_is_dependent(option)) {
			count++;
			irq_option = option;
		}
	}
	if (count != 1)
		return;
	irq_option->u.irq.flags |= PNP_IRQ_OPTIONAL;
	pnp_printk(KERN_INFO, dev, "made independent IRQ optional\n");
}

// A copy of dependent set `set` at the end of the list as a new set of functional priority;
// its first option, or none.
static pnp_option *clone_dependent_set(pnp_dev *dev, unsigned int set)
{
	bool any = false;
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list)
		any = any || option_is_dependent(option);
	if (!any) {
		pnp_printk(KERN_ERR, dev, "no dependent option sets\n");
		return nullptr;
	}
	unsigned int flags = pnp_new_dependent_set(dev, PNP_RES_PRIORITY_FUNCTIONAL);
	list_head *end = dev->options.prev;  // the copies go after it, and are not copied again
	pnp_option *first = nullptr;
	list_for_each_entry(option, &dev->options, list) {
		if (option_is_dependent(option) && option_set(option) == set) {
			auto *copy = static_cast<pnp_option *>(kmalloc(sizeof(pnp_option), GFP_KERNEL));
			if (!copy) {
				pnp_printk(KERN_ERR, dev, "couldn't clone dependent set %d\n", set);
				return nullptr;
			}
			*copy = *option;
			copy->flags = flags;
			list_add_tail(&copy->list, &dev->options);
			if (!first)
				first = copy;
		}
		if (&option->list == end)
			break;
	}
	return first;
}

// Each dependent set once more with its interrupts optional, so that assignment can fall back
// to a configuration without one.
static void quirk_add_irq_optional_dependent_sets(pnp_dev *dev)
{
	unsigned int sets = dev->num_dependent_sets;
	for (unsigned int i = 0; i < sets; i++) {
		pnp_option *option = clone_dependent_set(dev, i);
		if (!option)
			return;
		unsigned int set = option_set(option);
		for (; &option->list != &dev->options && option_set(option) == set;
			option = list_entry(option->list.next, pnp_option, list))
			if (option->type == RES_TYPE_IRQ)
				option->u.irq.flags |= PNP_IRQ_OPTIONAL;
		pnp_printk(KERN_INFO, dev, "added dependent option set %d (same as set %d except IRQ optional)\n", set, i);
	}
}

// A system-board range that covers part of a PCI window (not all of it) is disabled.
static void quirk_system_pci_resources(pnp_dev *dev)
{
	pci_dev *pdev = nullptr;
	while ((pdev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pdev))) {
		for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++) {
			unsigned long type = pci_resource_flags(pdev, i) & (RES_TYPE_IO | RES_TYPE_MEM);
			if (!type || pci_resource_len(pdev, i) == 0)
				continue;
			resource_size_t pci_start = pci_resource_start(pdev, i), pci_end = pci_resource_end(pdev, i);
			resource *res;
			for (unsigned int j = 0; (res = pnp_get_resource(dev, type, j)); j++) {
				if ((res->start == 0 && res->end == 0) || (res->flags & RES_DISABLED))
					continue;
				if (res->end < pci_start || res->start > pci_end)
					continue;
				if (res->start <= pci_start && res->end >= pci_end)
					continue;
				res->flags |= RES_DISABLED;
				pnp_printk(KERN_WARNING, dev, "%s resource (0x%llx-0x%llx) overlaps %s BAR %d (0x%llx-0x%llx), disabling\n",
					pnp_resource_type_name(res), (unsigned long long)res->start, (unsigned long long)res->end,
					pci_name(pdev), i, (unsigned long long)pci_start, (unsigned long long)pci_end);
			}
		}
	}
}

struct pnp_fixup {
	char id[PNP_ID_LEN];
	void (*quirk_function)(pnp_dev *dev);
};

static const pnp_fixup pnp_fixups[] = {
	{"CTL0021", quirk_awe32_resources},
	{"CTL0022", quirk_awe32_resources},
	{"CTL0023", quirk_awe32_resources},
	{"@X@0001", quirk_cmi8330_resources},
	{"CTL0001", quirk_sb16audio_resources},
	{"CTL0031", quirk_sb16audio_resources},
	{"CTL0041", quirk_sb16audio_resources},
	{"CTL0042", quirk_sb16audio_resources},
	{"CTL0043", quirk_sb16audio_resources},
	{"CTL0044", quirk_sb16audio_resources},
	{"CTL0045", quirk_sb16audio_resources},
	{"ADS7151", quirk_ad1815_mpu_resources},
	{"ADS7181", quirk_add_irq_optional_dependent_sets},
	{"AZT0002", quirk_add_irq_optional_dependent_sets},
	{"PNP0c01", quirk_system_pci_resources},
	{"PNP0c02", quirk_system_pci_resources},
	{"", nullptr},
};

void pnp_fixup_device(pnp_dev *dev)
{
	for (const pnp_fixup *f = pnp_fixups; f->id[0]; f++)
		if (compare_pnp_id(dev->id, f->id))
			f->quirk_function(dev);
}

}  // extern "C"
