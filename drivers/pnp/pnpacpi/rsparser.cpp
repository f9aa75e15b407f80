// ACPI resource descriptors as Plug and Play resources (from _CRS) and options (from _PRS).
#include <asm/io_apic.h>
#include <quorv/acpi.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "../base.h"
#include "pnpacpi.h"

extern "C" {

static int irq_flags(int triggering, int polarity, int shareable)
{
	int flags;
	if (triggering == ACPI_LEVEL_SENSITIVE)
		flags = polarity == ACPI_ACTIVE_LOW ? PNP_IRQ_LOWLEVEL : PNP_IRQ_HIGHLEVEL;
	else
		flags = polarity == ACPI_ACTIVE_LOW ? PNP_IRQ_LOWEDGE : PNP_IRQ_HIGHEDGE;
	if (shareable == ACPI_SHARED)
		flags |= PNP_IRQ_SHAREABLE;
	return flags;
}

static void parse_allocated_irq(pnp_dev *dev, u32 gsi, int triggering, int polarity, int shareable)
{
	if (gsi == 0 || gsi == 2) {
		pnp_add_irq_resource(dev, (int)gsi, (int)RES_DISABLED);
		return;
	}
	int t, p;
	if (!acpi_get_override_irq((int)gsi, &t, &p)) {
		// The override says level (1) or edge, and low (1) or high.
		int trigger = t ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE;
		int polarity_o = p ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH;
		if (trigger != triggering || polarity_o != polarity) {
			pnp_printk(KERN_WARNING, dev, "IRQ %d override to %s, %s\n", gsi, t ? "level" : "edge",
				p ? "low" : "high");
			triggering = trigger;
			polarity = polarity_o;
		}
	}
	int flags = irq_flags(triggering, polarity, shareable);
	int irq = acpi_register_gsi(&dev->dev, gsi, triggering, polarity);
	if (irq >= 0)
		pcibios_penalize_isa_irq(irq, 1);
	else
		flags |= (int)RES_DISABLED;
	pnp_add_irq_resource(dev, irq, flags);
}

static int dma_flags(pnp_dev *dev, int type, int bus_master, int transfer)
{
	int flags = bus_master ? PNP_DMA_MASTER : 0;
	static const int types[] = {0, PNP_DMA_TYPEA, PNP_DMA_TYPEB, PNP_DMA_TYPEF};
	if (type >= 0 && type < 4) {
		flags |= types[type];
	} else {
		pnp_printk(KERN_ERR, dev, "invalid DMA type %d\n", type);
	}
	static const int transfers[] = {PNP_DMA_8BIT, PNP_DMA_8AND16BIT, PNP_DMA_16BIT};
	if (transfer >= 0 && transfer < 3) {
		flags |= transfers[transfer];
	} else {
		pnp_printk(KERN_ERR, dev, "invalid DMA transfer type %d\n", transfer);
		flags |= PNP_DMA_8AND16BIT;
	}
	return flags;
}

static void add_io(pnp_dev *dev, u64 start, u64 len, int flags)
{
	u64 end = start + len - 1;
	if (len == 0 || end >= 0x10003)
		flags |= (int)RES_DISABLED;
	pnp_add_io_resource(dev, start, end, flags);
}

static void add_mem(pnp_dev *dev, u64 start, u64 len, bool writeable)
{
	int flags = writeable ? PNP_MEM_WRITEABLE : 0;
	if (len == 0)
		flags |= (int)RES_DISABLED;
	pnp_add_mem_resource(dev, start, start + len - 1, flags);
}

static void add_address(pnp_dev *dev, const acpi_resource *res)
{
	acpi_resource_address64 p;
	if (acpi_resource_to_address64(res, &p) != AE_OK) {
		pnp_printk(KERN_WARNING, dev, "failed to convert resource type %d\n", res->type);
		return;
	}
	if (p.producer_consumer == ACPI_PRODUCER)
		return;
	if (p.resource_type == ACPI_MEMORY_RANGE)
		add_mem(dev, p.minimum, p.address_length, p.write_protect);
	else if (p.resource_type == ACPI_IO_RANGE)
		add_io(dev, p.minimum, p.address_length, p.granularity == 0xfff ? 0 : PNP_PORT_16BIT);
}

}  // extern "C"

namespace {

// Every interrupt of one descriptor (8-bit numbers in the short form, 32-bit in the extended).
template <typename T>
void parse_allocated_irqs(pnp_dev *dev, const T *interrupts, int count, int triggering, int polarity, int shareable)
{
	if (!count) {
		pnp_add_irq_resource(dev, 0, (int)RES_DISABLED);
		return;
	}
	for (int i = 0; i < count; i++)
		parse_allocated_irq(dev, interrupts[i], triggering, polarity, shareable);
	// One interrupt per descriptor is all the encoder writes back.
	if (count > 1 && (dev->capabilities & PNP_WRITE)) {
		pnp_printk(KERN_WARNING, dev, "multiple interrupts in _CRS descriptor; configuration can't be changed\n");
		dev->capabilities &= ~PNP_WRITE;
	}
}

// A vendor descriptor (zeroed when too short to carry a UUID) some firmware uses for a memory range (the CCSR window): a 64-bit start
// and a 64-bit length after its UUID.
const u8 hp_ccsr_uuid[16] = {0xf9, 0xad, 0xe9, 0x69, 0x4f, 0x92, 0x5f, 0xab, 0xf6, 0x4a, 0x24, 0xd2, 0x01, 0x37,
	0x0e, 0xad};

void parse_allocated_vendor(pnp_dev *dev, const acpi_resource *res)
{
	const acpi_resource_vendor_typed &v = res->data.vendor_typed;
	if (v.uuid_subtype != 2 || memcmp(v.uuid, hp_ccsr_uuid, 16))
		return;
	if (v.byte_length != 16) {
		pnp_printk(KERN_ERR, dev, "wrong vendor descriptor size; expected %d, found %d bytes\n", 16,
			(int)v.byte_length);
		return;
	}
	u64 start, length;
	memcpy(&start, v.byte_data, 8);
	memcpy(&length, v.byte_data + 8, 8);
	if (length)
		pnp_add_mem_resource(dev, (resource_size_t)start, (resource_size_t)(start + length - 1), 0);
}

}  // namespace

extern "C" {

static acpi_status pnpacpi_allocated_resource(acpi_resource *res, void *data)
{
	pnp_dev *dev = static_cast<pnp_dev *>(data);
	switch (res->type) {
	case ACPI_RESOURCE_TYPE_IRQ: {
		const acpi_resource_irq &irq = res->data.irq;
		parse_allocated_irqs(dev, irq.interrupts, irq.interrupt_count, irq.triggering, irq.polarity, irq.sharable);
		break;
	}
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		const acpi_resource_extended_irq &irq = res->data.extended_irq;
		parse_allocated_irqs(dev, irq.interrupts, irq.interrupt_count, irq.triggering, irq.polarity, irq.sharable);
		break;
	}
	case ACPI_RESOURCE_TYPE_DMA: {
		const acpi_resource_dma &dma = res->data.dma;
		int flags = (int)RES_DISABLED;
		if (dma.channel_count > 0 && dma.channels[0] != 0xff)
			flags = dma_flags(dev, dma.type, dma.bus_master, dma.transfer);
		pnp_add_dma_resource(dev, dma.channel_count ? dma.channels[0] : -1, flags);
		break;
	}
	case ACPI_RESOURCE_TYPE_IO:
		add_io(dev, res->data.io.minimum, res->data.io.address_length,
			res->data.io.io_decode ? PNP_PORT_16BIT : 0);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_IO:
		add_io(dev, res->data.fixed_io.address, res->data.fixed_io.address_length, 0);
		break;
	case ACPI_RESOURCE_TYPE_MEMORY24:
	case ACPI_RESOURCE_TYPE_MEMORY32:
		add_mem(dev, res->data.memory32.minimum, res->data.memory32.address_length,
			res->data.memory32.write_protect);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
		add_mem(dev, res->data.fixed_memory32.address, res->data.fixed_memory32.address_length,
			res->data.fixed_memory32.write_protect);
		break;
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
	case ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64:
		add_address(dev, res);
		break;
	case ACPI_RESOURCE_TYPE_VENDOR:
		parse_allocated_vendor(dev, res);
		break;
	case ACPI_RESOURCE_TYPE_START_DEPENDENT:
	case ACPI_RESOURCE_TYPE_END_DEPENDENT:
	case ACPI_RESOURCE_TYPE_END_TAG:
	case ACPI_RESOURCE_TYPE_GENERIC_REGISTER:
		break;
	default:
		pnp_printk(KERN_WARNING, dev, "unknown resource type %d in _CRS\n", res->type);
		return AE_ERROR;
	}
	return AE_OK;
}

int pnpacpi_parse_allocated_resource(pnp_dev *dev)
{
	acpi_handle handle = dev->data;
	pnp_init_resources(dev);
	acpi_status status = acpi_walk_resources(handle, "_CRS", pnpacpi_allocated_resource, dev);
	if (status != AE_OK) {
		if (status != AE_NOT_FOUND)
			pnp_printk(KERN_ERR, dev, "can't evaluate _CRS: %d", status);
		return -EPERM;
	}
	return 0;
}

struct option_state {
	pnp_dev *dev;
	unsigned int option_flags;
};

static void irq_option(option_state *st, const u32 *irqs, int count, int triggering, int polarity, int shareable)
{
	if (!count)
		return;
	unsigned long map[256 / (8 * sizeof(unsigned long))] = {};
	for (int i = 0; i < count; i++) {
		if (irqs[i] >= 256) {
			pnp_printk(KERN_ERR, st->dev, "ignoring IRQ %d option (too large for %d entry bitmap)\n", irqs[i],
				256);
			continue;
		}
		if (irqs[i])
			__set_bit((int)irqs[i], map);
	}
	pnp_register_irq_resource(st->dev, st->option_flags, map, (u8)irq_flags(triggering, polarity, shareable));
}

static void fixed_range_option(option_state *st, const acpi_resource *res)
{
	acpi_resource_address64 p;
	if (acpi_resource_to_address64(res, &p) != AE_OK) {
		pnp_printk(KERN_WARNING, st->dev, "can't convert resource type %d\n", res->type);
		return;
	}
	if (!p.address_length)
		return;
	if (p.resource_type == ACPI_MEMORY_RANGE)
		pnp_register_mem_resource(st->dev, st->option_flags, p.minimum, p.minimum, 0, p.address_length,
			p.write_protect ? PNP_MEM_WRITEABLE : 0);
	else if (p.resource_type == ACPI_IO_RANGE)
		pnp_register_port_resource(st->dev, st->option_flags, p.minimum, p.minimum, 0, p.address_length,
			PNP_PORT_FIXED);
}

static acpi_status pnpacpi_option_resource(acpi_resource *res, void *data)
{
	option_state *st = static_cast<option_state *>(data);
	pnp_dev *dev = st->dev;
	switch (res->type) {
	case ACPI_RESOURCE_TYPE_IRQ: {
		const acpi_resource_irq &irq = res->data.irq;
		u32 irqs[ACPI_RESOURCE_MAX_INTERRUPTS];
		for (int i = 0; i < irq.interrupt_count; i++)
			irqs[i] = irq.interrupts[i];
		irq_option(st, irqs, irq.interrupt_count, irq.triggering, irq.polarity, irq.sharable);
		break;
	}
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		const acpi_resource_extended_irq &irq = res->data.extended_irq;
		irq_option(st, irq.interrupts, irq.interrupt_count, irq.triggering, irq.polarity, irq.sharable);
		break;
	}
	case ACPI_RESOURCE_TYPE_DMA: {
		const acpi_resource_dma &dma = res->data.dma;
		if (!dma.channel_count)
			break;
		u8 map = 0;
		for (int i = 0; i < dma.channel_count && i < 8; i++)
			if (dma.channels[i] < 8)
				map |= (u8)(1u << dma.channels[i]);
		pnp_register_dma_resource(dev, st->option_flags, map,
			(u8)dma_flags(dev, dma.type, dma.bus_master, dma.transfer));
		break;
	}
	case ACPI_RESOURCE_TYPE_START_DEPENDENT: {
		int priority;
		switch (res->data.start_dpf.compatibility_priority) {
		case 0:
			priority = PNP_RES_PRIORITY_PREFERRED;
			break;
		case 1:
			priority = PNP_RES_PRIORITY_ACCEPTABLE;
			break;
		case 2:
			priority = PNP_RES_PRIORITY_FUNCTIONAL;
			break;
		default:
			priority = (int)PNP_RES_PRIORITY_INVALID;
		}
		st->option_flags = pnp_new_dependent_set(dev, priority);
		break;
	}
	case ACPI_RESOURCE_TYPE_END_DEPENDENT:
		st->option_flags = 0;
		break;
	case ACPI_RESOURCE_TYPE_IO:
		if (res->data.io.address_length)
			pnp_register_port_resource(dev, st->option_flags, res->data.io.minimum, res->data.io.maximum,
				res->data.io.alignment, res->data.io.address_length,
				res->data.io.io_decode ? PNP_PORT_16BIT : 0);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_IO:
		if (res->data.fixed_io.address_length)
			pnp_register_port_resource(dev, st->option_flags, res->data.fixed_io.address,
				res->data.fixed_io.address, 0, res->data.fixed_io.address_length, PNP_PORT_FIXED);
		break;
	case ACPI_RESOURCE_TYPE_MEMORY24:
	case ACPI_RESOURCE_TYPE_MEMORY32:
		if (res->data.memory32.address_length)
			pnp_register_mem_resource(dev, st->option_flags, res->data.memory32.minimum,
				res->data.memory32.maximum, res->data.memory32.alignment, res->data.memory32.address_length,
				res->data.memory32.write_protect ? PNP_MEM_WRITEABLE : 0);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
		if (res->data.fixed_memory32.address_length)
			pnp_register_mem_resource(dev, st->option_flags, res->data.fixed_memory32.address,
				res->data.fixed_memory32.address, 0, res->data.fixed_memory32.address_length,
				res->data.fixed_memory32.write_protect ? PNP_MEM_WRITEABLE : 0);
		break;
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
	case ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64:
		fixed_range_option(st, res);
		break;
	case ACPI_RESOURCE_TYPE_VENDOR:
	case ACPI_RESOURCE_TYPE_END_TAG:
	case ACPI_RESOURCE_TYPE_GENERIC_REGISTER:
		break;
	default:
		pnp_printk(KERN_WARNING, dev, "unknown resource type %d in _PRS\n", res->type);
		return AE_ERROR;
	}
	return AE_OK;
}

int pnpacpi_parse_resource_option_data(pnp_dev *dev)
{
	option_state st = {dev, 0};
	acpi_status status = acpi_walk_resources(dev->data, "_PRS", pnpacpi_option_resource, &st);
	if (status != AE_OK) {
		if (status != AE_NOT_FOUND)
			pnp_printk(KERN_ERR, dev, "can't evaluate _PRS: %d", status);
		return -EPERM;
	}
	return 0;
}

}  // extern "C"
