// Physical slots under /sys/bus/pci/slots: one object per slot number of a bus, named by
// whoever creates it (made unique with a "-N" suffix), showing its bus address; a slot of a
// hot-plug driver in a module links to that module.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/pci_hotplug.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>

#include "../base/base.h"

extern "C" {
// Keeps a reference-counted kobject for each physical slot and publishes it in sysfs with a
// read-only address. pci_create_slot either finds a slot already on the bus, which a hot-plug
// driver may take over, or builds one, links it into the bus's list and points the matching
// devices at it. The last kobject_put runs pci_slot_release, which undoes those links and frees
// the memory. Creation, destruction and renumbering hold pci_bus_sem for writing, so lookups and
// list changes do not interleave. pci_slot_init fills the kset here and must run before a slot is
// created.
kset *pci_slots_kset;
}

namespace {

pci_slot *to_pci_slot(kobject *k) { return container_of(k, pci_slot, kobj); }

ssize_t address_show(kobject *kobj, attribute *, char *buf)
{
	pci_slot *slot = to_pci_slot(kobj);
	// PCI_SLOT yields 0 to 31, so 0xff cannot be a device number; such a slot shows domain and bus
	// alone, 0000:02 rather than 0000:02:05.
	if (slot->number == 0xff)
		return sprintf(buf, "%04x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number);
	return sprintf(buf, "%04x:%02x:%02x\n", pci_domain_nr(slot->bus), slot->bus->number, slot->number);
}

ssize_t slot_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	return strcmp(attr->name, "address") ? -EIO : address_show(kobj, attr, buf);
}

const sysfs_ops pci_slot_sysfs_ops = {.show = slot_attr_show, .store = nullptr};

attribute pci_slot_attr_address = {.name = "address", .owner = nullptr, .mode = 0444};
attribute *pci_slot_default_attrs[] = {&pci_slot_attr_address, nullptr};

void pci_slot_release(kobject *kobj)
{
	pci_slot *slot = to_pci_slot(kobj);
	pci_dev *dev;
	// Devices behind the slot must forget it before the free, or their pointers would dangle. The
	// walk and the unlinking rely on pci_bus_sem, held around the kobject_put calls that can end
	// here.
	list_for_each_entry(dev, &slot->bus->devices, bus_list)
		if (PCI_SLOT(dev->devfn) == slot->number)
			dev->slot = nullptr;
	list_del(&slot->list);
	kfree(slot);
}

kobj_type pci_slot_ktype = {
	.release = pci_slot_release,
	.sysfs_ops = &pci_slot_sysfs_ops,
	.default_attrs = pci_slot_default_attrs,
};

// The name itself while no slot has it, else name-1, name-2, ...; null without memory.
char *make_slot_name(const char *name)
{
	// Twelve extra bytes hold the dash, up to ten digits of a positive int and the terminator.
	size_t len = strlen(name) + 12;
	char *new_name = static_cast<char *>(kmalloc(len, GFP_KERNEL));
	if (!new_name)
		return nullptr;
	snprintf(new_name, len, "%s", name);
	for (int dup = 1;; dup++) {
		kobject *dup_slot = kset_find_obj(pci_slots_kset, new_name);
		if (!dup_slot)
			return new_name;
		// kset_find_obj took a reference on the slot it found, and the search needs just the
		// answer.
		kobject_put(dup_slot);
		snprintf(new_name, len, "%s-%d", name, dup);
	}
}

int rename_slot(pci_slot *slot, const char *name)
{
	// Without this test the slot would find its own name taken and be renamed to name-1.
	if (strcmp(kobject_name(&slot->kobj), name) == 0)
		return 0;
	char *slot_name = make_slot_name(name);
	if (!slot_name)
		return -ENOMEM;
	int result = kobject_rename(&slot->kobj, slot_name);
	kfree(slot_name);
	return result;
}

pci_slot *get_slot(pci_bus *parent, int slot_nr)
{
	pci_slot *slot;
	list_for_each_entry(slot, &parent->slots, list)
		if (slot->number == slot_nr) {
			// The reference now belongs to the caller, who must drop it or pass it on.
			kobject_get(&slot->kobj);
			return slot;
		}
	return nullptr;
}

}  // namespace

extern "C" {

pci_slot *pci_create_slot(pci_bus *parent, int slot_nr, const char *name, hotplug_slot *hotplug)
{
	pci_slot *slot;
	char *slot_name = nullptr;
	int err = 0;
	down_write(&pci_bus_sem);
	// A number of -1 skips the lookup, so a bus can have several such slots. A match without a
	// hotplug argument is returned under its existing name, with name ignored.
	if (slot_nr != -1 && (slot = get_slot(parent, slot_nr)) != nullptr) {
		if (!hotplug)
			goto out;
		if (slot->hotplug) {
			err = -EBUSY;
		} else {
			err = rename_slot(slot, name);
			if (!err)
				slot->hotplug = hotplug;
		}
		if (err) {
			kobject_put(&slot->kobj);
			slot = static_cast<pci_slot *>(ERR_PTR(err));
		}
		goto out;
	}
	slot = static_cast<pci_slot *>(kzalloc(sizeof(*slot), GFP_KERNEL));
	if (!slot) {
		slot = static_cast<pci_slot *>(ERR_PTR(-ENOMEM));
		goto out;
	}
	slot->bus = parent;
	slot->number = slot_nr;
	slot->hotplug = hotplug;
	slot->kobj.kset = pci_slots_kset;
	slot_name = make_slot_name(name);
	if (!slot_name) {
		// The kobject is not initialised yet, so a plain kfree will do; after
		// kobject_init_and_add, even a failed one, the slot must go through kobject_put.
		kfree(slot);
		slot = static_cast<pci_slot *>(ERR_PTR(-ENOMEM));
		goto out;
	}
	err = kobject_init_and_add(&slot->kobj, &pci_slot_ktype, nullptr, "%s", slot_name);
	if (err) {
		INIT_LIST_HEAD(&slot->list);  // the release unlinks it
		kobject_put(&slot->kobj);
		slot = static_cast<pci_slot *>(ERR_PTR(err));
		goto out;
	}
	list_add(&slot->list, &parent->slots);
	{
		pci_dev *dev;
		list_for_each_entry(dev, &parent->devices, bus_list)
			if (PCI_SLOT(dev->devfn) == slot_nr)
				dev->slot = slot;
	}
out:
	kfree(slot_name);
	up_write(&pci_bus_sem);
	return slot;
}
EXPORT_SYMBOL(pci_create_slot);

void pci_destroy_slot(pci_slot *slot)
{
	down_write(&pci_bus_sem);
	// Drops one reference, so a slot that pci_create_slot returned twice needs two calls before it
	// disappears.
	kobject_put(&slot->kobj);
	up_write(&pci_bus_sem);
}
EXPORT_SYMBOL(pci_destroy_slot);

void pci_renumber_slot(pci_slot *slot, int slot_nr)
{
	down_write(&pci_bus_sem);
	pci_slot *tmp;
	list_for_each_entry(tmp, &slot->bus->slots, list) {
		// A number already used on this bus raises a warning and leaves the slot as it was.
		WARN_ON(tmp->number == slot_nr);
		if (tmp->number == slot_nr)
			goto out;
	}
	slot->number = slot_nr;
out:
	up_write(&pci_bus_sem);
}

void pci_hp_create_module_link(pci_slot *slot)
{
	hotplug_slot *hp = slot->hotplug;
	// Built-in code has a null owner, so its slots get no link.
	if (!hp || !hp->ops || !hp->ops->owner)
		return;
	// A module without its directory yet just gets no link.
	sysfs_create_link(&slot->kobj, &hp->ops->owner->mkobj.kobj, "module");
}
EXPORT_SYMBOL(pci_hp_create_module_link);

void pci_hp_remove_module_link(pci_slot *slot) { sysfs_remove_link(&slot->kobj, "module"); }
EXPORT_SYMBOL(pci_hp_remove_module_link);

int pci_slot_init(void)
{
	pci_slots_kset = kset_create_and_add("slots", nullptr, &pci_bus_type.p->subsys.kobj);
	if (!pci_slots_kset) {
		printk(KERN_ERR "PCI: Slot initialization failure\n");
		return -ENOMEM;
	}
	return 0;
}
subsys_initcall(pci_slot_init);

}  // extern "C"
