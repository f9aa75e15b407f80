// Conflict checks and assignment: a dependent set is tried option by option against reserved
// ranges, the kernel's resource trees, PCI devices and the other Plug and Play devices; the
// first set that fits is written through the protocol.
#include <quorv/dma.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

#include "base.h"

extern "C" {

extern int pnp_reserve_irq[16];
extern int pnp_reserve_dma[8];
extern int pnp_reserve_io[16];
extern int pnp_reserve_mem[16];

DEFINE_MUTEX(pnp_res_mutex);

static const int irq_preference[] = {5, 10, 11, 12, 9, 14, 15, 7, 3, 4, 13, 0, 1, 6, 8, 2};
static const int dma_preference[] = {1, 3, 5, 6, 7, 0, 2, 4};

static bool ranges_overlap(resource_size_t s1, resource_size_t e1, resource_size_t s2, resource_size_t e2)
{
	return !(e1 < s2 || e2 < s1);
}

static bool disabled(const resource *res) { return res->flags & RES_DISABLED; }

// The range checks of ports and memory share their steps; only the tree and tables differ.
static int check_range(pnp_dev *dev, resource *res, resource *tree, const int *reserved, unsigned long type)
{
	if (disabled(res))
		return 1;
	resource_size_t start = res->start, end = res->end;
	if (!dev->active && __check_region(tree, start, end - start + 1))
		return 0;
	for (int i = 0; i < 8; i++) {
		if (reserved[2 * i] == -1)
			continue;
		resource_size_t rs = (resource_size_t)reserved[2 * i];
		resource_size_t re = rs + (resource_size_t)reserved[2 * i + 1] - 1;
		if (ranges_overlap(start, end, rs, re))
			return 0;
	}
	for (unsigned int i = 0;; i++) {
		resource *tres = pnp_get_resource(dev, type, i);
		if (!tres)
			break;
		if (tres != res && ranges_overlap(start, end, tres->start, tres->end))
			return 0;
	}
	pnp_dev *tdev;
	list_for_each_entry(tdev, &pnp_global, global_list) {
		if (tdev == dev)
			continue;
		for (unsigned int i = 0;; i++) {
			resource *tres = pnp_get_resource(tdev, type, i);
			if (!tres)
				break;
			if (!disabled(tres) && ranges_overlap(start, end, tres->start, tres->end))
				return 0;
		}
	}
	return 1;
}

int pnp_check_port(pnp_dev *dev, resource *res)
{
	return check_range(dev, res, &ioport_resource, pnp_reserve_io, RES_TYPE_IO);
}

int pnp_check_mem(pnp_dev *dev, resource *res)
{
	return check_range(dev, res, &iomem_resource, pnp_reserve_mem, RES_TYPE_MEM);
}

static bool same_number_elsewhere(pnp_dev *dev, resource *res, unsigned long type)
{
	for (unsigned int i = 0;; i++) {
		resource *tres = pnp_get_resource(dev, type, i);
		if (!tres)
			break;
		if (tres != res && tres->start == res->start)
			return true;
	}
	pnp_dev *tdev;
	list_for_each_entry(tdev, &pnp_global, global_list) {
		if (tdev == dev)
			continue;
		for (unsigned int i = 0;; i++) {
			resource *tres = pnp_get_resource(tdev, type, i);
			if (!tres)
				break;
			if (!disabled(tres) && tres->start == res->start)
				return true;
		}
	}
	return false;
}

static bool pci_uses_irq(unsigned int irq)
{
	pci_dev *pci = nullptr;
	bool used = false;
	while (!used && (pci = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pci))) {
		if (pci->irq == irq)
			used = true;
		// An IDE controller with a channel in legacy mode holds 14 and 15.
		if ((pci->class_ >> 8) == 0x0101 && (irq == 14 || irq == 15) && (pci->class_ & 0x05) != 0x05)
			used = true;
	}
	pci_dev_put(pci);
	return used;
}

int pnp_check_irq(pnp_dev *dev, resource *res)
{
	if (disabled(res))
		return 1;
	unsigned int irq = (unsigned int)res->start;
	if (irq > 15)
		return 0;
	for (int reserved : pnp_reserve_irq)
		if (reserved == (int)irq)
			return 0;
	if (pci_uses_irq(irq))
		return 0;
	// Asked of the interrupt layer rather than claimed for a moment: no handler of ours is on
	// the line when it fires.
	if (!dev->active && !can_request_irq(irq, 0))
		return 0;
	return same_number_elsewhere(dev, res, RES_TYPE_IRQ) ? 0 : 1;
}

int pnp_check_dma(pnp_dev *dev, resource *res)
{
	if (disabled(res))
		return 1;
	unsigned int dma = (unsigned int)res->start;
	if (dma == 4 || dma > 7)
		return 0;
	for (int reserved : pnp_reserve_dma)
		if (reserved == (int)dma)
			return 0;
	if (!dev->active) {
		if (request_dma(dma, "pnp"))
			return 0;
		free_dma(dma);
	}
	return same_number_elsewhere(dev, res, RES_TYPE_DMA) ? 0 : 1;
}

static int assign_range(pnp_dev *dev, const pnp_option *option, unsigned int idx)
{
	unsigned long type = option->type;
	if (pnp_get_resource(dev, type, idx))
		return 0;
	bool is_io = type == RES_TYPE_IO;
	u64 min = is_io ? option->u.port.min : option->u.mem.min;
	u64 max = is_io ? option->u.port.max : option->u.mem.max;
	u64 align = is_io ? option->u.port.align : option->u.mem.align;
	u64 size = is_io ? option->u.port.size : option->u.mem.size;
	unsigned long flags = (is_io ? option->u.port.flags : option->u.mem.flags) | RES_AUTO;
	if (!is_io && !(option->u.mem.flags & PNP_MEM_WRITEABLE))
		flags |= RES_READONLY;
	if (!is_io && (option->u.mem.flags & PNP_MEM_CACHEABLE))
		flags |= RES_CACHEABLE;
	if (!is_io && (option->u.mem.flags & PNP_MEM_RANGELENGTH))
		flags |= RES_RANGELENGTH;
	if (!is_io && (option->u.mem.flags & PNP_MEM_SHADOWABLE))
		flags |= RES_SHADOWABLE;
	resource res{};
	res.flags = flags | type;
	if (size) {
		res.start = min;
		res.end = min + size - 1;
		while (!(is_io ? pnp_check_port(dev, &res) : pnp_check_mem(dev, &res))) {
			res.start += align;
			res.end = res.start + size - 1;
			if (res.start > max || !align)
				return -EBUSY;
		}
	} else {
		flags |= RES_DISABLED;
	}
	pnp_resource *r = is_io ? pnp_add_io_resource(dev, res.start, res.end, (int)flags)
				: pnp_add_mem_resource(dev, res.start, res.end, (int)flags);
	return r ? 0 : -ENOMEM;
}

static int assign_irq(pnp_dev *dev, const pnp_irq *rule, unsigned int idx)
{
	if (pnp_get_resource(dev, RES_TYPE_IRQ, idx))
		return 0;
	int flags = rule->flags | (int)RES_AUTO;
	int first = find_first_bit(rule->map, 256);
	if (first >= 256)
		return pnp_add_irq_resource(dev, -1, flags | (int)RES_DISABLED) ? 0 : -ENOMEM;
	int high = find_next_bit(rule->map, 256, 16);
	if (high < 256)
		return pnp_add_irq_resource(dev, high, flags) ? 0 : -ENOMEM;
	resource res{};
	res.flags = (unsigned long)(unsigned)flags | RES_TYPE_IRQ;
	for (int irq : irq_preference) {
		if (!test_bit(irq, rule->map))
			continue;
		res.start = res.end = (resource_size_t)irq;
		if (pnp_check_irq(dev, &res))
			return pnp_add_irq_resource(dev, irq, flags) ? 0 : -ENOMEM;
	}
	if (rule->flags & PNP_IRQ_OPTIONAL)
		return pnp_add_irq_resource(dev, -1, flags | (int)RES_DISABLED) ? 0 : -ENOMEM;
	return -EBUSY;
}

static int assign_dma(pnp_dev *dev, const pnp_dma *rule, unsigned int idx)
{
	if (pnp_get_resource(dev, RES_TYPE_DMA, idx))
		return 0;
	int flags = rule->flags | (int)RES_AUTO;
	resource res{};
	res.flags = (unsigned long)(unsigned)flags | RES_TYPE_DMA;
	int last = -1;
	for (int dma : dma_preference) {
		if (!(rule->map & (1u << dma)))
			continue;
		last = dma;
		res.start = res.end = (resource_size_t)dma;
		if (pnp_check_dma(dev, &res))
			return pnp_add_dma_resource(dev, dma, flags) ? 0 : -ENOMEM;
	}
	return pnp_add_dma_resource(dev, last, flags | (int)RES_DISABLED) ? 0 : -ENOMEM;
}

static bool option_in_set(const pnp_option *option, unsigned int set)
{
	if (!(option->flags & PNP_OPTION_DEPENDENT))
		return true;
	return ((option->flags >> PNP_OPTION_SET_SHIFT) & PNP_OPTION_SET_MASK) == set;
}

static int pnp_assign_resources(pnp_dev *dev, unsigned int set)
{
	unsigned int nport = 0, nmem = 0, nirq = 0, ndma = 0;
	int ret = 0;
	mutex_lock(&pnp_res_mutex);
	pnp_clean_resource_table(dev);
	pnp_option *option;
	list_for_each_entry(option, &dev->options, list) {
		if (!option_in_set(option, set))
			continue;
		switch (option->type) {
		case RES_TYPE_IO:
			ret = assign_range(dev, option, nport++);
			break;
		case RES_TYPE_MEM:
			ret = assign_range(dev, option, nmem++);
			break;
		case RES_TYPE_IRQ:
			ret = assign_irq(dev, &option->u.irq, nirq++);
			break;
		case RES_TYPE_DMA:
			ret = assign_dma(dev, &option->u.dma, ndma++);
			break;
		default:
			ret = -EINVAL;
		}
		if (ret < 0)
			break;
	}
	mutex_unlock(&pnp_res_mutex);
	if (ret < 0) {
		mutex_lock(&pnp_res_mutex);
		pnp_clean_resource_table(dev);
		mutex_unlock(&pnp_res_mutex);
	}
	return ret;
}

int pnp_auto_config_dev(pnp_dev *dev)
{
	if (dev->active || !(dev->capabilities & PNP_CONFIGURABLE))
		return -ENODEV;
	int ret = 0;
	unsigned int sets = dev->num_dependent_sets ? dev->num_dependent_sets : 1;
	for (unsigned int set = 0; set < sets; set++) {
		ret = pnp_assign_resources(dev, set);
		if (!ret)
			return 0;
	}
	pnp_printk(KERN_ERR, dev, "unable to assign resources\n");
	return ret;
}

int pnp_start_dev(pnp_dev *dev)
{
	if (!dev->protocol->set || !(dev->capabilities & PNP_WRITE))
		return -EINVAL;
	if (dev->protocol->set(dev) < 0) {
		pnp_printk(KERN_ERR, dev, "activation failed\n");
		return -EIO;
	}
	pnp_printk(KERN_INFO, dev, "activated\n");
	return 0;
}

int pnp_stop_dev(pnp_dev *dev)
{
	if (!dev->protocol->disable || !(dev->capabilities & PNP_DISABLE))
		return -EINVAL;
	if (dev->protocol->disable(dev) < 0) {
		pnp_printk(KERN_ERR, dev, "disable failed\n");
		return -EIO;
	}
	pnp_printk(KERN_INFO, dev, "disabled\n");
	return 0;
}

int pnp_activate_dev(pnp_dev *dev)
{
	if (dev->active)
		return 0;
	if (pnp_auto_config_dev(dev))
		return -EBUSY;
	int error = pnp_start_dev(dev);
	if (error)
		return error;
	dev->active = 1;
	return 0;
}

int pnp_disable_dev(pnp_dev *dev)
{
	if (!dev->active)
		return 0;
	int error = pnp_stop_dev(dev);
	if (error)
		return error;
	dev->active = 0;
	mutex_lock(&pnp_res_mutex);
	pnp_clean_resource_table(dev);
	mutex_unlock(&pnp_res_mutex);
	return 0;
}

}  // extern "C"
