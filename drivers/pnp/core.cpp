// The Plug and Play registries: protocols numbered from 0, devices named by protocol and
// number, their identifiers, and the bus "pnp".
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "base.h"

extern "C" {

// Holds what the rest of the layer shares: the lock, the list of protocols and the list of devices
// across protocols. A protocol is registered first and receives its number; devices are then
// allocated under it, given identifiers and added, which puts them on both lists and hands them to
// the device model. Removal unlinks a device before dropping its reference, and the release
// callback frees the record with its identifiers, resources and options. pnp_lock guards list
// changes and a device's status.
DEFINE_SPINLOCK(pnp_lock);
LIST_HEAD(pnp_protocols);
LIST_HEAD(pnp_global);

void *pnp_alloc(long size)
{
	void *result = kzalloc((size_t)size, GFP_KERNEL);
	if (!result)
		printk(KERN_ERR "pnp: Out of Memory\n");
	return result;
}

// Gives the lowest number not in use: with 0 and 2 taken it returns 1. The caller holds pnp_lock
// until the protocol is on the list, or two protocols could get the same number.
static int find_free_number(void)
{
	for (int number = 0;; number++) {
		bool used = false;
		pnp_protocol *p;
		list_for_each_entry(p, &pnp_protocols, protocol_list) {
			if (p->number == number)
				used = true;
		}
		if (!used)
			return number;
	}
}

// Nothing is freed here: the record belongs to whoever registered it, and isapnp_protocol, for
// one, is a static object.
static void pnp_protocol_release(device *) {}

int pnp_register_protocol(pnp_protocol *protocol)
{
	INIT_LIST_HEAD(&protocol->devices);
	INIT_LIST_HEAD(&protocol->cards);
	spin_lock(&pnp_lock);
	protocol->number = (unsigned char)find_free_number();
	list_add_tail(&protocol->protocol_list, &pnp_protocols);
	spin_unlock(&pnp_lock);
	dev_set_name(&protocol->dev, "pnp%d", protocol->number);
	protocol->dev.release = pnp_protocol_release;
	return device_register(&protocol->dev);
}

void pnp_unregister_protocol(pnp_protocol *protocol)
{
	spin_lock(&pnp_lock);
	list_del(&protocol->protocol_list);
	spin_unlock(&pnp_lock);
	device_unregister(&protocol->dev);
}

static void pnp_free_ids(pnp_dev *dev)
{
	pnp_id *id = dev->id;
	while (id) {
		// Read before the free, because the link is inside the record being freed.
		pnp_id *next = id->next;
		kfree(id);
		id = next;
	}
}

// Runs when the last reference goes; the device and what hangs on it must not be touched
// afterwards.
static void pnp_release_device(device *dmdev)
{
	pnp_dev *dev = to_pnp_dev(dmdev);
	pnp_free_ids(dev);
	pnp_free_resources(dev);
	pnp_free_options(dev);
	kfree(dev);
}

static char hex_lower(char c) { return c >= 'A' && c <= 'F' ? (char)(c - 'A' + 'a') : c; }

// Appends to the device's list, so the first identifier added stays first. Returns null, with the
// list unchanged, when memory runs out.
pnp_id *pnp_add_id(pnp_dev *dev, const char *id)
{
	pnp_id *dev_id = static_cast<pnp_id *>(kzalloc(sizeof(*dev_id), GFP_KERNEL));
	if (!dev_id)
		return nullptr;
	// The vendor letters as they are, the product digits in lower case.
	for (int i = 0; i < 7 && id[i]; i++)
		dev_id->id[i] = i < 3 ? id[i] : hex_lower(id[i]);
	pnp_id **ptr = &dev->id;
	while (*ptr)
		ptr = &(*ptr)->next;
	*ptr = dev_id;
	return dev_id;
}

pnp_dev *pnp_alloc_dev(pnp_protocol *protocol, int id, const char *pnpid)
{
	pnp_dev *dev = static_cast<pnp_dev *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->resources);
	INIT_LIST_HEAD(&dev->options);
	dev->protocol = protocol;
	dev->number = (unsigned int)id;
	// The 24-bit reach of ISA DMA. The generic device points to this field, so the mask lives as
	// long as the device.
	dev->dma_mask = 0xffffff;
	dev->dev.parent = &protocol->dev;
	dev->dev.bus = &pnp_bus_type;
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.coherent_dma_mask = dev->dma_mask;
	dev->dev.release = pnp_release_device;
	dev_set_name(&dev->dev, "%02x:%02x", protocol->number, dev->number);
	if (!pnp_add_id(dev, pnpid)) {
		kfree(dev);
		return nullptr;
	}
	return dev;
}

int __pnp_add_device(pnp_dev *dev)
{
	// The fix-ups come before registration because registering may match a driver at once, and
	// matching reads the identifiers.
	pnp_fixup_device(dev);
	// pnp_device_attach refuses a device that is not ready, so this too has to precede
	// registration.
	dev->status = PNP_READY;
	spin_lock(&pnp_lock);
	list_add_tail(&dev->global_list, &pnp_global);
	list_add_tail(&dev->protocol_list, &dev->protocol->devices);
	spin_unlock(&pnp_lock);
	return device_register(&dev->dev);
}

int pnp_add_device(pnp_dev *dev)
{
	// A card's devices are registered by pnp_add_card instead.
	if (dev->card)
		return -EINVAL;
	return __pnp_add_device(dev);
}

void __pnp_remove_device(pnp_dev *dev)
{
	spin_lock(&pnp_lock);
	list_del(&dev->global_list);
	list_del(&dev->protocol_list);
	spin_unlock(&pnp_lock);
	// Last, since dropping the reference may free the device.
	device_unregister(&dev->dev);
}

// Unpacks three 5-bit letters, where 1 is 'A', and four hex digits. 0x030ad041 swaps to
// 0x41d00a03: 16, 14, 16 give "PNP" and the low half gives "0a03". str must hold 8 bytes.
void pnp_eisa_id_to_string(u32 id, char *str)
{
	static const char hex[] = "0123456789abcdef";
	id = __builtin_bswap32(id);
	str[0] = (char)('@' + ((id >> 26) & 0x1f));
	str[1] = (char)('@' + ((id >> 21) & 0x1f));
	str[2] = (char)('@' + ((id >> 16) & 0x1f));
	str[3] = hex[(id >> 12) & 0xf];
	str[4] = hex[(id >> 8) & 0xf];
	str[5] = hex[(id >> 4) & 0xf];
	str[6] = hex[id & 0xf];
	str[7] = '\0';
}

// A first resource of a type that is absent or off counts as start 0, length 0 (IRQ, DMA: -1).
static bool range_unused(pnp_dev *dev, unsigned long type)
{
	resource *res = pnp_get_resource(dev, type, 0);
	if (!res || (res->flags & RES_DISABLED))
		return true;
	// 0-0 has length 1 and counts as unused too, while 0-0xf has length 16 and is in use.
	return res->start == 0 && res->end - res->start + 1 <= 1;
}

// The number itself is not looked at, so an enabled IRQ 0 or DMA 0 counts as in use.
static bool number_unused(pnp_dev *dev, unsigned long type)
{
	resource *res = pnp_get_resource(dev, type, 0);
	return !res || (res->flags & RES_DISABLED);
}

// Looks at the first resource of each type; one of them in use is enough to call the device
// active.
int pnp_is_active(pnp_dev *dev)
{
	bool inactive = range_unused(dev, RES_TYPE_IO) && range_unused(dev, RES_TYPE_MEM) &&
		number_unused(dev, RES_TYPE_IRQ) && number_unused(dev, RES_TYPE_DMA);
	return inactive ? 0 : 1;
}

static int pnp_init(void) { return bus_register(&pnp_bus_type); }
// Subsystem initcalls run before device initcalls such as isapnp_init, so the bus exists when
// protocols add devices.
subsys_initcall(pnp_init);

}  // extern "C"
