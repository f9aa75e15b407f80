// A device's current resources and its options (independent ones and numbered dependent sets),
// the reservation options, and the questions drivers ask about them.
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "base.h"

extern "C" {

int pnp_reserve_irq[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int pnp_reserve_dma[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
int pnp_reserve_io[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int pnp_reserve_mem[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

static void read_list(char *str, int *table, int n)
{
	for (int i = 0; i < n; i++) {
		if (get_option(&str, &table[i]) != 2)
			break;
	}
}

static int reserve_irq_setup(char *str) { read_list(str, pnp_reserve_irq, 16); return 1; }
static int reserve_dma_setup(char *str) { read_list(str, pnp_reserve_dma, 8); return 1; }
static int reserve_io_setup(char *str) { read_list(str, pnp_reserve_io, 16); return 1; }
static int reserve_mem_setup(char *str) { read_list(str, pnp_reserve_mem, 16); return 1; }
__setup("pnp_reserve_irq=", reserve_irq_setup);
__setup("pnp_reserve_dma=", reserve_dma_setup);
__setup("pnp_reserve_io=", reserve_io_setup);
__setup("pnp_reserve_mem=", reserve_mem_setup);

resource *pnp_get_resource(pnp_dev *dev, unsigned long type, unsigned int num)
{
	if (!dev)
		return nullptr;
	pnp_resource *pnp_res;
	list_for_each_entry(pnp_res, &dev->resources, list) {
		if (pnp_resource_type(&pnp_res->res) == type && num-- == 0)
			return &pnp_res->res;
	}
	return nullptr;
}

const char *pnp_resource_type_name(const resource *res)
{
	switch (pnp_resource_type(res)) {
	case RES_TYPE_IO:
		return "io";
	case RES_TYPE_MEM:
		return "mem";
	case RES_TYPE_IRQ:
		return "irq";
	case RES_TYPE_DMA:
		return "dma";
	}
	return nullptr;
}

static pnp_resource *add_resource(pnp_dev *dev, resource_size_t start, resource_size_t end, unsigned long flags)
{
	pnp_resource *pnp_res = static_cast<pnp_resource *>(kzalloc(sizeof(*pnp_res), GFP_KERNEL));
	if (!pnp_res)
		return nullptr;
	pnp_res->res.start = start;
	pnp_res->res.end = end;
	pnp_res->res.flags = flags;
	list_add_tail(&pnp_res->list, &dev->resources);
	return pnp_res;
}

pnp_resource *pnp_add_io_resource(pnp_dev *dev, resource_size_t start, resource_size_t end, int flags)
{
	pnp_resource *r = add_resource(dev, start, end, (unsigned long)(unsigned)flags | RES_TYPE_IO);
	if (!r)
		pnp_printk(KERN_ERR, dev, "can't add resource for IO %#llx-%#llx\n", (unsigned long long)start,
			(unsigned long long)end);
	return r;
}

pnp_resource *pnp_add_mem_resource(pnp_dev *dev, resource_size_t start, resource_size_t end, int flags)
{
	pnp_resource *r = add_resource(dev, start, end, (unsigned long)(unsigned)flags | RES_TYPE_MEM);
	if (!r)
		pnp_printk(KERN_ERR, dev, "can't add resource for MEM %#llx-%#llx\n", (unsigned long long)start,
			(unsigned long long)end);
	return r;
}

pnp_resource *pnp_add_irq_resource(pnp_dev *dev, int irq, int flags)
{
	pnp_resource *r = add_resource(dev, (resource_size_t)irq, (resource_size_t)irq,
		(unsigned long)(unsigned)flags | RES_TYPE_IRQ);
	if (!r)
		pnp_printk(KERN_ERR, dev, "can't add resource for IRQ %d\n", irq);
	return r;
}

pnp_resource *pnp_add_dma_resource(pnp_dev *dev, int dma, int flags)
{
	pnp_resource *r = add_resource(dev, (resource_size_t)dma, (resource_size_t)dma,
		(unsigned long)(unsigned)flags | RES_TYPE_DMA);
	if (!r)
		pnp_printk(KERN_ERR, dev, "can't add resource for DMA %d\n", dma);
	return r;
}

void pnp_free_resources(pnp_dev *dev)
{
	pnp_resource *pnp_res, *tmp;
	list_for_each_entry_safe(pnp_res, tmp, &dev->resources, list) {
		list_del(&pnp_res->list);
		kfree(pnp_res);
	}
}

void pnp_init_resources(pnp_dev *dev) { pnp_free_resources(dev); }

void pnp_clean_resource_table(pnp_dev *dev)
{
	pnp_resource *pnp_res, *tmp;
	list_for_each_entry_safe(pnp_res, tmp, &dev->resources, list) {
		if (pnp_res->res.flags & RES_AUTO) {
			list_del(&pnp_res->list);
			kfree(pnp_res);
		}
	}
}

void pnp_free_options(pnp_dev *dev)
{
	pnp_option *option, *tmp;
	list_for_each_entry_safe(option, tmp, &dev->options, list) {
		list_del(&option->list);
		kfree(option);
	}
}

unsigned int pnp_new_dependent_set(pnp_dev *dev, int priority)
{
	if (priority < 0 || priority > PNP_RES_PRIORITY_FUNCTIONAL) {
		pnp_printk(KERN_WARNING, dev, "invalid dependent option priority %d clipped to %d", priority,
			(int)PNP_RES_PRIORITY_INVALID);
		priority = PNP_RES_PRIORITY_INVALID;
	}
	unsigned int flags = PNP_OPTION_DEPENDENT |
		((dev->num_dependent_sets & PNP_OPTION_SET_MASK) << PNP_OPTION_SET_SHIFT) | (unsigned)priority;
	dev->num_dependent_sets++;
	return flags;
}

static pnp_option *new_option(pnp_dev *dev, unsigned long type, unsigned int option_flags)
{
	pnp_option *option = static_cast<pnp_option *>(kzalloc(sizeof(*option), GFP_KERNEL));
	if (!option)
		return nullptr;
	option->flags = option_flags;
	option->type = type;
	list_add_tail(&option->list, &dev->options);
	return option;
}

int pnp_register_port_resource(pnp_dev *dev, unsigned int option_flags, resource_size_t min, resource_size_t max,
	resource_size_t align, resource_size_t size, unsigned char flags)
{
	pnp_option *option = new_option(dev, RES_TYPE_IO, option_flags);
	if (!option)
		return -ENOMEM;
	option->u.port = {min, max, align, size, flags};
	return 0;
}

int pnp_register_mem_resource(pnp_dev *dev, unsigned int option_flags, resource_size_t min, resource_size_t max,
	resource_size_t align, resource_size_t size, unsigned char flags)
{
	pnp_option *option = new_option(dev, RES_TYPE_MEM, option_flags);
	if (!option)
		return -ENOMEM;
	option->u.mem = {min, max, align, size, flags};
	return 0;
}

int pnp_register_irq_resource(pnp_dev *dev, unsigned int option_flags, const unsigned long *map, unsigned char flags)
{
	pnp_option *option = new_option(dev, RES_TYPE_IRQ, option_flags);
	if (!option)
		return -ENOMEM;
	memcpy(option->u.irq.map, map, sizeof(option->u.irq.map));
	option->u.irq.flags = flags;
	// An ISA device may use these lines: PCI routing avoids them.
	for (int i = 0; i < 16; i++)
		if (test_bit(i, option->u.irq.map))
			pcibios_penalize_isa_irq(i, 0);
	return 0;
}

int pnp_register_dma_resource(pnp_dev *dev, unsigned int option_flags, unsigned char map, unsigned char flags)
{
	pnp_option *option = new_option(dev, RES_TYPE_DMA, option_flags);
	if (!option)
		return -ENOMEM;
	option->u.dma.map = map;
	option->u.dma.flags = flags;
	return 0;
}

const char *pnp_option_priority_name(const pnp_option *option)
{
	switch (option->flags & PNP_OPTION_PRIORITY_MASK) {
	case PNP_RES_PRIORITY_PREFERRED:
		return "preferred";
	case PNP_RES_PRIORITY_ACCEPTABLE:
		return "acceptable";
	case PNP_RES_PRIORITY_FUNCTIONAL:
		return "functional";
	}
	return "invalid";
}

int pnp_possible_config(pnp_dev *dev, int type, resource_size_t start, resource_size_t size)
{
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		if (option->type != (unsigned long)type)
			continue;
		switch (option->type) {
		case RES_TYPE_IO:
			if (option->u.port.min == start && option->u.port.size == size)
				return 1;
			break;
		case RES_TYPE_MEM:
			if (option->u.mem.min == start && option->u.mem.size == size)
				return 1;
			break;
		case RES_TYPE_IRQ:
			if (start < 256 && test_bit((unsigned)start, option->u.irq.map))
				return 1;
			break;
		case RES_TYPE_DMA:
			if (start < 8 && (option->u.dma.map & (1u << start)))
				return 1;
			break;
		}
	}
	return 0;
}

int pnp_range_reserved(resource_size_t start, resource_size_t end)
{
	pnp_dev *dev;
	list_for_each_entry(dev, &pnp_global, global_list) {
		pnp_resource *pnp_res;
		list_for_each_entry(pnp_res, &dev->resources, list) {
			if (!(pnp_res->res.end < start || end < pnp_res->res.start))
				return 1;
		}
	}
	return 0;
}

}  // extern "C"
