// PCI hot-plug drivers: the record a driver keeps for each slot it controls, as far as the
// slots' sysfs objects use it.
#pragma once

#include <quorv/pci.h>

extern "C" {
struct module;

// The driver's operations on its slots; the slot's "module" link leads to the owner.
struct hotplug_slot_ops {
	module *owner;  // null for a driver built into the image
};

struct hotplug_slot {
	const hotplug_slot_ops *ops;
};

// The slot's "module" link to its driver's /sys/module directory, made and taken away by the
// driver's registration; nothing for a slot without a driver or with a built-in one.
void pci_hp_create_module_link(pci_slot *slot);
void pci_hp_remove_module_link(pci_slot *slot);
}
