// Plug and Play cards: the logical devices of one multi-function board grouped under a card
// record with its "name" and "card_id" files, and card drivers that bind to a whole card and
// claim its devices one by one through a link driver of their own.
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "base.h"

extern "C" {

// Ties two registries together: cards and card drivers are each kept on a list, and whichever side
// arrives second is probed against the other. A successful match leaves a link record (clink) that
// the devices claimed by the driver point to through card_link. Claims are made by hand through
// the generic driver embedded in the card driver, because that driver has no id table and the bus
// never matches it. The link record lives until the first claimed device is unbound from outside
// or the driver's probe fails. pnp_lock covers changes to the lists, and is dropped before devices
// are registered or drivers probed.
LIST_HEAD(pnp_cards);
static LIST_HEAD(pnp_card_drivers);

// Runs when the last reference to the card is dropped, so the identifiers and the card are freed
// here and not in pnp_remove_card.
static void pnp_release_card(device *dmdev)
{
	pnp_card *card = to_pnp_card(dmdev);
	pnp_id *id = card->id;
	while (id) {
		pnp_id *next = id->next;
		kfree(id);
		id = next;
	}
	kfree(card);
}

// Appends at the tail, so "card_id" lists identifiers in the order they were added. The first
// three characters are copied as they are and A to F after them become lower case: "PNP0C0F" is
// stored as "PNP0c0f". The zeroed allocation supplies the terminator. Returns null and leaves the
// list unchanged when memory runs out.
static pnp_id *pnp_add_card_id(pnp_card *card, const char *id)
{
	auto *card_id = static_cast<pnp_id *>(kzalloc(sizeof(pnp_id), GFP_KERNEL));
	if (!card_id)
		return nullptr;
	for (int i = 0; i < 7 && id[i]; i++)
		card_id->id[i] = i < 3 || id[i] < 'A' || id[i] > 'F' ? id[i] : (char)(id[i] - 'A' + 'a');
	pnp_id **ptr = &card->id;
	while (*ptr)
		ptr = &(*ptr)->next;
	*ptr = card_id;
	return card_id;
}

pnp_card *pnp_alloc_card(pnp_protocol *protocol, int id, const char *pnpid)
{
	auto *card = static_cast<pnp_card *>(kzalloc(sizeof(pnp_card), GFP_KERNEL));
	if (!card)
		return nullptr;
	card->protocol = protocol;
	card->number = (unsigned char)id;
	INIT_LIST_HEAD(&card->devices);
	card->dev.parent = &protocol->dev;
	// 24 address bits, the 16 MB an ISA card can reach.
	card->dev.coherent_dma_mask = 0xffffff;
	// Protocol 1, card 2 becomes "01:02".
	dev_set_name(&card->dev, "%02x:%02x", protocol->number, card->number);
	if (!pnp_add_card_id(card, pnpid)) {
		// The release function is installed only by pnp_add_card, so here the name and the card
		// have to be freed by hand.
		kfree(const_cast<char *>(card->dev.kobj.name));
		kfree(card);
		return nullptr;
	}
	return card;
}

static ssize_t name_show(device *dmdev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_pnp_card(dmdev)->name);
}

static ssize_t card_id_show(device *dmdev, device_attribute *, char *buf)
{
	ssize_t n = 0;
	for (pnp_id *id = to_pnp_card(dmdev)->id; id; id = id->next)
		n += sprintf(buf + n, "%s\n", id->id);
	return n;
}

static DEVICE_ATTR(name, 0444, name_show, nullptr);
static DEVICE_ATTR(card_id, 0444, card_id_show, nullptr);

static bool card_has_device(pnp_card *card, const char *id)
{
	pnp_dev *dev;
	list_for_each_entry(dev, &card->devices, card_list)
		if (compare_pnp_id(dev->id, id))
			return true;
	return false;
}

// The first row naming the card whose devices the card carries, every one of them.
static const pnp_card_device_id *match_card(pnp_card_driver *drv, pnp_card *card)
{
	for (const pnp_card_device_id *row = drv->id_table; row && row->id[0]; row++) {
		if (!compare_pnp_id(card->id, row->id))
			continue;
		// Presence is tested, not a count, and a row that lists no devices matches on the card
		// identifier alone.
		bool all = true;
		for (int i = 0; i < PNP_MAX_DEVICES && row->devs[i].id[0]; i++)
			all = all && card_has_device(card, row->devs[i].id);
		if (all)
			return row;
	}
	return nullptr;
}

// Releasing clears card_link but leaves the device on the card's list, so a plain walk is enough.
static void release_link_devices(pnp_card *card, pnp_card_link *clink)
{
	pnp_dev *dev;
	list_for_each_entry(dev, &card->devices, card_list)
		if (dev->card_link == clink)
			pnp_release_card_device(dev);
}

static void card_probe(pnp_card *card, pnp_card_driver *drv)
{
	if (!drv->probe)
		return;
	const pnp_card_device_id *row = match_card(drv, card);
	if (!row)
		return;
	auto *clink = static_cast<pnp_card_link *>(kzalloc(sizeof(pnp_card_link), GFP_KERNEL));
	if (!clink)
		return;
	clink->card = card;
	clink->driver = drv;
	clink->pm_state = pm_message_t{PM_EVENT_ON};
	// On success the link record stays allocated, since the claimed devices point to it;
	// card_remove_first frees it later.
	if (drv->probe(clink, row) >= 0)
		return;
	// The devices must let go before the record is freed, or their card_link would point to freed
	// memory.
	release_link_devices(card, clink);
	kfree(clink);
}

// Puts the device on the card's list without registering it; pnp_add_card registers the devices
// that are on the list when it runs. Protocol 1, card 2, device 3 is renamed "01:02.03".
int pnp_add_card_device(pnp_card *card, pnp_dev *dev)
{
	dev->dev.parent = &card->dev;
	dev->card_link = nullptr;
	dev_set_name(&dev->dev, "%02x:%02x.%02x", dev->protocol->number, card->number, dev->number);
	spin_lock(&pnp_lock);
	dev->card = card;
	list_add_tail(&dev->card_list, &card->devices);
	spin_unlock(&pnp_lock);
	return 0;
}

void pnp_remove_card_device(pnp_dev *dev)
{
	spin_lock(&pnp_lock);
	dev->card = nullptr;
	list_del(&dev->card_list);
	spin_unlock(&pnp_lock);
	// Called after the unlock because __pnp_remove_device takes pnp_lock itself.
	__pnp_remove_device(dev);
}

int pnp_add_card(pnp_card *card)
{
	card->dev.bus = nullptr;
	card->dev.release = pnp_release_card;
	// The card is the parent of its devices, so it is registered before them.
	int error = device_register(&card->dev);
	if (error) {
		dev_err(&card->dev, "could not register (err=%d)\n", error);
		return error;
	}
	// Either both files exist or neither does; the card stays registered without them.
	if (!device_create_file(&card->dev, &dev_attr_name) && device_create_file(&card->dev, &dev_attr_card_id))
		device_remove_file(&card->dev, &dev_attr_name);

	spin_lock(&pnp_lock);
	list_add_tail(&card->global_list, &pnp_cards);
	list_add_tail(&card->protocol_list, &card->protocol->cards);
	spin_unlock(&pnp_lock);

	pnp_dev *dev;
	// Devices are registered before card drivers are tried, because a driver's probe claims and
	// activates them.
	list_for_each_entry(dev, &card->devices, card_list)
		__pnp_add_device(dev);

	pnp_card_driver *drv;
	list_for_each_entry(drv, &pnp_card_drivers, global_list)
		card_probe(card, drv);
	return 0;
}

void pnp_remove_card(pnp_card *card)
{
	spin_lock(&pnp_lock);
	list_del(&card->global_list);
	list_del(&card->protocol_list);
	spin_unlock(&pnp_lock);
	pnp_dev *dev, *tmp;
	// The safe walk is needed because each step unlinks the device and may free it.
	list_for_each_entry_safe(dev, tmp, &card->devices, card_list)
		pnp_remove_card_device(dev);
	// Last: the final reference may free the card.
	device_unregister(&card->dev);
}

// Stands in for card_remove_first while pnp_release_card_device unbinds a device, so the link
// record survives.
static void card_remove(pnp_dev *dev) { dev->card_link = nullptr; }

// The first claimed device the device model unbinds on its own ends the card driver's hold.
static void card_remove_first(pnp_dev *dev)
{
	// pnp_device_remove clears dev->driver only after this callback, so the pointer still leads to
	// the card driver.
	pnp_card_driver *drv = container_of(dev->driver, pnp_card_driver, link);
	auto *clink = static_cast<pnp_card_link *>(dev->card_link);
	if (!clink)
		return;
	if (drv->remove)
		drv->remove(clink);
	drv->link.remove = card_remove;
	kfree(clink);
	card_remove(dev);
}

// The bus calls this once per device but the card driver must hear of it once per card. With three
// claimed devices, the first stores the new state and calls the driver; the other two find the
// same event and return 0.
static int card_suspend(pnp_dev *dev, pm_message_t state)
{
	auto *clink = static_cast<pnp_card_link *>(dev->card_link);
	if (!clink || clink->pm_state.event == state.event)
		return 0;
	clink->pm_state = state;
	return clink->driver->suspend(clink, state);
}

// The mirror of card_suspend: the first device resumed sets the state back to on, and the others
// then return early.
static int card_resume(pnp_dev *dev)
{
	auto *clink = static_cast<pnp_card_link *>(dev->card_link);
	if (!clink || clink->pm_state.event == PM_EVENT_ON)
		return 0;
	clink->pm_state = pm_message_t{PM_EVENT_ON};
	clink->driver->resume(clink);
	return 0;
}

// Claims the first free device with the identifier, starting after from, or at the head of the
// list if from is null. The search does not wrap round, and a from that belongs to another card
// gives null.
pnp_dev *pnp_request_card_device(pnp_card_link *clink, const char *id, pnp_dev *from)
{
	if (!clink || !id)
		return nullptr;
	pnp_card *card = clink->card;
	pnp_card_driver *drv = clink->driver;
	if (from && from->card != card)
		return nullptr;
	list_head *pos = from ? from->card_list.next : card->devices.next;
	pnp_dev *dev = nullptr;
	for (; pos != &card->devices; pos = pos->next) {
		pnp_dev *candidate = list_entry(pos, pnp_dev, card_list);
		if (!candidate->card_link && compare_pnp_id(candidate->id, id)) {
			dev = candidate;
			break;
		}
	}
	if (!dev)
		return nullptr;
	dev->card_link = clink;
	// Set before the probe, which finds its driver through this pointer.
	dev->dev.driver = &drv->link.driver;
	if (pnp_bus_type.probe(&dev->dev) || device_bind_driver(&dev->dev)) {
		dev->dev.driver = nullptr;
		dev->card_link = nullptr;
		return nullptr;
	}
	return dev;
}

// Lets one device go without ending the driver's hold on the card: the remove callback is swapped
// for card_remove during the unbind, then put back. Does nothing for an unclaimed device.
void pnp_release_card_device(pnp_dev *dev)
{
	pnp_driver *drv = dev->driver;
	if (!drv)
		return;
	drv->remove = card_remove;
	device_release_driver(&dev->dev);
	drv->remove = card_remove_first;
}

int pnp_register_card_driver(pnp_card_driver *drv)
{
	drv->link.name = drv->name;
	// Without a table match_device finds nothing, so the bus never binds this driver by itself.
	drv->link.id_table = nullptr;
	drv->link.flags = drv->flags;
	drv->link.probe = nullptr;
	drv->link.remove = card_remove_first;
	// Installed only if the card driver has its own callback, since card_suspend and card_resume
	// call it without a check.
	drv->link.suspend = drv->suspend ? card_suspend : nullptr;
	drv->link.resume = drv->resume ? card_resume : nullptr;
	int error = pnp_register_driver(&drv->link);
	if (error < 0)
		return error;
	spin_lock(&pnp_lock);
	list_add_tail(&drv->global_list, &pnp_card_drivers);
	spin_unlock(&pnp_lock);
	pnp_card *card;
	// Cards already present are tried here; pnp_add_card tries the ones that come later.
	list_for_each_entry(card, &pnp_cards, global_list)
		card_probe(card, drv);
	return 0;
}

void pnp_unregister_card_driver(pnp_card_driver *drv)
{
	spin_lock(&pnp_lock);
	// Taken off the list first, so that a card added from now on is not offered to a driver that
	// is going away.
	list_del(&drv->global_list);
	spin_unlock(&pnp_lock);
	pnp_unregister_driver(&drv->link);
}

}  // extern "C"
