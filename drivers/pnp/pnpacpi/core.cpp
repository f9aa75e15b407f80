// Plug and Play over ACPI: at start-up every present namespace device with a PnP-style id and
// _CRS becomes a device of the protocol "Plug and Play ACPI" (the embedded controller, interrupt
// links and the like excepted); _CRS, _SRS and _DIS serve the protocol's operations.
#include <quorv/acpi.h>
#include <quorv/acpi/acpi_bus.h>
#include <quorv/acpi/kit_resources.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "../../acpi/sleep.h"
#include "../base.h"
#include "pnpacpi.h"

extern "C" {

int pnp_platform_devices;
int pnpacpi_disabled;
static int num;

static const acpi_device_id excluded_id_list[] = {
	{"PNP0C09", 0},  // the embedded controller
	{"PNP0C0F", 0},  // PCI interrupt links
	{"PNP0000", 0},  // the interrupt controller
	{"PNP0100", 0},  // the timer
	{"", 0},
};

// Three characters, then four hexadecimal digits in upper case, and nothing more.
static bool ispnpidacpi(const char *id)
{
	for (int i = 3; i < 7; i++) {
		char c = id[i];
		if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
			return false;
	}
	return id[7] == '\0';
}

static bool has_method(acpi_handle handle, const char *name)
{
	acpi_handle h;
	return acpi_get_handle(handle, name, &h) == AE_OK;
}

static int pnpacpi_get_resources(pnp_dev *dev) { return pnpacpi_parse_allocated_resource(dev); }

// One descriptor of the device's _CRS shape, to be filled from its current resources.
struct template_state {
	acpi_resource *list;
	u32 count;
};

static bool settable_type(u32 type)
{
	switch (type) {
	case ACPI_RESOURCE_TYPE_IRQ:
	case ACPI_RESOURCE_TYPE_DMA:
	case ACPI_RESOURCE_TYPE_IO:
	case ACPI_RESOURCE_TYPE_FIXED_IO:
	case ACPI_RESOURCE_TYPE_MEMORY24:
	case ACPI_RESOURCE_TYPE_MEMORY32:
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
	case ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64:
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
		return true;
	}
	return false;
}

static acpi_status count_descriptor(acpi_resource *res, void *data)
{
	template_state *st = static_cast<template_state *>(data);
	if (settable_type(res->type)) {
		if (st->list) {
			acpi_resource &out = st->list[st->count];
			out.type = res->type;
			out.length = sizeof(acpi_resource);
			if (res->type == ACPI_RESOURCE_TYPE_IRQ)
				out.data.irq.descriptor_length = res->data.irq.descriptor_length;
		}
		st->count++;
	}
	return AE_OK;
}

static void encode_irq(pnp_dev *dev, acpi_resource *out, resource *p, bool extended)
{
	u8 trig = ACPI_EDGE_SENSITIVE, pol = ACPI_ACTIVE_HIGH, share = ACPI_EXCLUSIVE, count = 0;
	u32 irq = 0;
	if (p && !(p->flags & RES_DISABLED)) {
		switch (p->flags & (PNP_IRQ_HIGHEDGE | PNP_IRQ_LOWEDGE | PNP_IRQ_HIGHLEVEL | PNP_IRQ_LOWLEVEL)) {
		case PNP_IRQ_HIGHEDGE:
			break;
		case PNP_IRQ_LOWEDGE:
			pol = ACPI_ACTIVE_LOW;
			break;
		case PNP_IRQ_HIGHLEVEL:
			trig = ACPI_LEVEL_SENSITIVE;
			break;
		case PNP_IRQ_LOWLEVEL:
			trig = ACPI_LEVEL_SENSITIVE;
			pol = ACPI_ACTIVE_LOW;
			break;
		default:
			pnp_printk(KERN_ERR, dev, "can't encode invalid IRQ mode %#lx\n", p->flags);
		}
		share = (p->flags & PNP_IRQ_SHAREABLE) ? ACPI_SHARED : ACPI_EXCLUSIVE;
		count = 1;
		irq = (u32)p->start;
	}
	if (extended) {
		out->data.extended_irq.producer_consumer = ACPI_CONSUMER;
		out->data.extended_irq.triggering = trig;
		out->data.extended_irq.polarity = pol;
		out->data.extended_irq.sharable = share;
		out->data.extended_irq.interrupt_count = count;
		out->data.extended_irq.interrupts[0] = irq;
	} else {
		out->data.irq.triggering = trig;
		out->data.irq.polarity = pol;
		out->data.irq.sharable = share;
		out->data.irq.interrupt_count = count;
		out->data.irq.interrupts[0] = (u8)irq;
	}
}

static void encode_dma(acpi_resource *out, resource *p)
{
	if (!p || (p->flags & RES_DISABLED)) {
		out->data.dma.channel_count = 0;
		return;
	}
	static const u8 types[] = {0, 1, 2, 3};
	out->data.dma.type = types[(p->flags >> 6) & 3];
	u32 width = p->flags & 3;
	out->data.dma.transfer = (u8)(width == 0 ? 0 : width == 1 ? 1 : 2);
	out->data.dma.bus_master = (p->flags & PNP_DMA_MASTER) ? 1 : 0;
	out->data.dma.channel_count = 1;
	out->data.dma.channels[0] = (u8)p->start;
}

static int pnpacpi_encode_resources(pnp_dev *dev, acpi_resource *list, u32 count)
{
	unsigned int port = 0, irq = 0, dma = 0, mem = 0;
	for (u32 i = 0; i < count; i++) {
		acpi_resource *out = &list[i];
		bool on;
		resource *p;
		switch (out->type) {
		case ACPI_RESOURCE_TYPE_IRQ:
		case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
			encode_irq(dev, out, pnp_get_resource(dev, RES_TYPE_IRQ, irq++),
				out->type == ACPI_RESOURCE_TYPE_EXTENDED_IRQ);
			break;
		case ACPI_RESOURCE_TYPE_DMA:
			encode_dma(out, pnp_get_resource(dev, RES_TYPE_DMA, dma++));
			break;
		case ACPI_RESOURCE_TYPE_IO:
			p = pnp_get_resource(dev, RES_TYPE_IO, port++);
			on = p && !(p->flags & RES_DISABLED);
			out->data.io.io_decode = on && (p->flags & PNP_PORT_16BIT) ? 1 : 0;
			out->data.io.minimum = on ? (u16)p->start : 0;
			out->data.io.maximum = on ? (u16)p->end : 0;
			out->data.io.alignment = 0;
			out->data.io.address_length = on ? (u8)(p->end - p->start + 1) : 0;
			break;
		case ACPI_RESOURCE_TYPE_FIXED_IO:
			p = pnp_get_resource(dev, RES_TYPE_IO, port++);
			on = p && !(p->flags & RES_DISABLED);
			out->data.fixed_io.address = on ? (u16)p->start : 0;
			out->data.fixed_io.address_length = on ? (u8)(p->end - p->start + 1) : 0;
			break;
		case ACPI_RESOURCE_TYPE_MEMORY24:
		case ACPI_RESOURCE_TYPE_MEMORY32:
			p = pnp_get_resource(dev, RES_TYPE_MEM, mem++);
			on = p && !(p->flags & RES_DISABLED);
			out->data.memory32.write_protect = on && (p->flags & PNP_MEM_WRITEABLE) ? 1 : 0;
			out->data.memory32.minimum = on ? (u32)p->start : 0;
			out->data.memory32.maximum = on ? (u32)p->end : 0;
			out->data.memory32.alignment = 0;
			out->data.memory32.address_length = on ? (u32)(p->end - p->start + 1) : 0;
			break;
		case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
			p = pnp_get_resource(dev, RES_TYPE_MEM, mem++);
			on = p && !(p->flags & RES_DISABLED);
			out->data.fixed_memory32.write_protect = on && (p->flags & PNP_MEM_WRITEABLE) ? 1 : 0;
			out->data.fixed_memory32.address = on ? (u32)p->start : 0;
			out->data.fixed_memory32.address_length = on ? (u32)(p->end - p->start + 1) : 0;
			break;
		default:
			pnp_printk(KERN_WARNING, dev, "can't encode unknown resource type %d\n", out->type);
			return -EINVAL;
		}
	}
	return 0;
}

static int pnpacpi_set_resources(pnp_dev *dev)
{
	acpi_handle handle = dev->data;
	template_state st = {nullptr, 0};
	acpi_status status = acpi_walk_resources(handle, "_CRS", count_descriptor, &st);
	if (status != AE_OK) {
		pnp_printk(KERN_ERR, dev, "can't evaluate _CRS: %d\n", status);
		return -EINVAL;
	}
	if (!st.count)
		return -EINVAL;
	u32 count = st.count;
	st.list = static_cast<acpi_resource *>(kcalloc(count + 1, sizeof(acpi_resource), GFP_KERNEL));
	if (!st.list)
		return -ENOMEM;
	st.count = 0;
	acpi_walk_resources(handle, "_CRS", count_descriptor, &st);
	st.list[count].type = ACPI_RESOURCE_TYPE_END_TAG;
	st.list[count].length = sizeof(acpi_resource);
	int ret = pnpacpi_encode_resources(dev, st.list, count);
	if (!ret) {
		acpi_buffer buffer = {(count + 1) * (u32)sizeof(acpi_resource), st.list};
		if (acpi_set_current_resources(handle, &buffer) != AE_OK)
			ret = -EINVAL;
		else if (acpi_bus_power_manageable(handle))
			ret = acpi_bus_set_power(handle, ACPI_STATE_D0);
	}
	kfree(st.list);
	return ret;
}

static int pnpacpi_disable_resources(pnp_dev *dev)
{
	acpi_handle handle = dev->data;
	if (acpi_bus_power_manageable(handle))
		acpi_bus_set_power(handle, ACPI_STATE_D3);
	return acpi_evaluate_object(handle, "_DIS", nullptr, nullptr) == AE_OK ? 0 : -ENODEV;
}

static int pnpacpi_suspend(pnp_dev *dev, pm_message_t state)
{
	int power_state = acpi_pm_device_sleep_state(&dev->dev, nullptr);
	if (power_state < 0)
		power_state = state.event == PM_EVENT_ON ? ACPI_STATE_D0 : ACPI_STATE_D3;
	return acpi_bus_set_power(dev->data, power_state);
}

static int pnpacpi_resume(pnp_dev *dev) { return acpi_bus_set_power(dev->data, ACPI_STATE_D0); }

static pnp_protocol pnpacpi_protocol = {
	.name = "Plug and Play ACPI",
	.get = pnpacpi_get_resources,
	.set = pnpacpi_set_resources,
	.disable = pnpacpi_disable_resources,
	.suspend = pnpacpi_suspend,
	.resume = pnpacpi_resume,
};

static void add_compatible_ids(pnp_dev *dev, acpi_device *device)
{
	const char *hid = acpi_device_hid(device);
	acpi_hardware_id *id;
	list_for_each_entry(id, &device->pnp.ids, list) {
		if (!strcmp(id->id, hid) || !ispnpidacpi(id->id))
			continue;
		pnp_add_id(dev, id->id);
	}
}

static void pnpacpi_add_device(acpi_device *device)
{
	acpi_handle handle = device->handle;
	const char *hid = acpi_device_hid(device);
	if (!has_method(handle, "_CRS") || !ispnpidacpi(hid) || !acpi_match_device_ids(device, excluded_id_list) ||
	    !device->status.present)
		return;
	pnp_dev *dev = pnp_alloc_dev(&pnpacpi_protocol, num, hid);
	if (!dev)
		return;
	dev->data = handle;
	dev->active = device->status.enabled;
	if (has_method(handle, "_SRS"))
		dev->capabilities |= PNP_CONFIGURABLE;
	dev->capabilities |= PNP_READ;
	if (device->flags.dynamic_status && (dev->capabilities & PNP_CONFIGURABLE))
		dev->capabilities |= PNP_WRITE;
	if (device->flags.removable)
		dev->capabilities |= PNP_REMOVABLE;
	if (has_method(handle, "_DIS"))
		dev->capabilities |= PNP_DISABLE;
	strlcpy(dev->name, acpi_device_name(device)[0] ? acpi_device_name(device) : acpi_device_bid(device),
		sizeof(dev->name));
	if (dev->active)
		pnpacpi_parse_allocated_resource(dev);
	if (dev->capabilities & PNP_CONFIGURABLE)
		pnpacpi_parse_resource_option_data(dev);
	add_compatible_ids(dev, device);
	if (!dev->active)
		pnp_init_resources(dev);
	if (pnp_add_device(dev)) {
		put_device(&dev->dev);
		return;
	}
	num++;
}

static acpi_status pnpacpi_add_device_handler(acpi_handle handle, u32, void *, void **)
{
	acpi_device *device;
	if (acpi_bus_get_device(handle, &device))
		return AE_CTRL_DEPTH;
	pnpacpi_add_device(device);
	return AE_OK;
}

static int acpi_pnp_match(device *dev, void *data)
{
	acpi_device *acpi = to_acpi_device(dev);
	pnp_dev *pnp = static_cast<pnp_dev *>(data);
	// The first object of this id not yet tied to a physical device.
	device *bound = acpi_get_physical_device(acpi->handle);
	if (bound) {
		put_device(bound);
		return 0;
	}
	return compare_pnp_id(pnp->id, acpi_device_hid(acpi));
}

static int acpi_pnp_find_device(device *dev, acpi_handle *handle)
{
	device *adev = bus_find_device(&acpi_bus_type, nullptr, to_pnp_dev(dev), acpi_pnp_match);
	if (!adev)
		return -ENOENT;
	*handle = to_acpi_device(adev)->handle;
	put_device(adev);
	return 0;
}

static struct acpi_bus_type acpi_pnp_bus = {
	.list = {},
	.bus = &pnp_bus_type,
	.find_device = acpi_pnp_find_device,
	.find_bridge = nullptr,
};

static int pnpacpi_init(void)
{
	if (acpi_disabled || pnpacpi_disabled) {
		printk(KERN_INFO "pnp: PnP ACPI: disabled\n");
		return 0;
	}
	printk(KERN_INFO "pnp: PnP ACPI init\n");
	pnp_register_protocol(&pnpacpi_protocol);
	register_acpi_bus_type(&acpi_pnp_bus);
	acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, pnpacpi_add_device_handler, nullptr,
		nullptr);
	printk(KERN_INFO "pnp: PnP ACPI: found %d devices\n", num);
	unregister_acpi_bus_type(&acpi_pnp_bus);
	pnp_platform_devices = 1;
	return 0;
}
fs_initcall(pnpacpi_init);

static int pnpacpi_setup(char *str)
{
	if (str && !strncmp(str, "off", 3))
		pnpacpi_disabled = 1;
	return 1;
}
__setup("pnpacpi=", pnpacpi_setup);

}  // extern "C"
