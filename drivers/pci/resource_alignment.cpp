// The per-device alignment override: "pci=resource_alignment=" and the bus attribute of the
// same name hold a list of "[order@]domain:bus:slot.function" entries.
#include <quorv/device.h>
#include <quorv/init.h>
#include <asm/page_types.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

// Keeps the alignment option as text and works out what it asks for a given device. The setter,
// the getter and the parser share one buffer under resource_alignment_lock, and the text is parsed
// afresh on each query, so a write to the bus attribute counts from the next query on. An answer
// of 0 means that the device is not named.
#define RESOURCE_ALIGNMENT_PARAM_SIZE 2048

namespace {
char resource_alignment_param[RESOURCE_ALIGNMENT_PARAM_SIZE];
DEFINE_SPINLOCK(resource_alignment_lock);

ssize_t resource_alignment_show(bus_type *, char *buf)
{
	return pci_get_resource_alignment_param(buf, PAGE_SIZE);
}

ssize_t resource_alignment_store(bus_type *, const char *buf, size_t count)
{
	return pci_set_resource_alignment_param(buf, count);
}

BUS_ATTR(resource_alignment, 0644, resource_alignment_show, resource_alignment_store);

int pci_resource_alignment_sysfs_init()
{
	return bus_create_file(&pci_bus_type, &bus_attr_resource_alignment);
}
}

extern "C" {

resource_size_t pci_specified_resource_alignment(pci_dev *dev)
{
	resource_size_t align = 0;
	spin_lock(&resource_alignment_lock);
	const char *p = resource_alignment_param;
	while (*p) {
		int count = 0, align_order;
		unsigned int seg, bus, slot, func;
		// A leading number is an order only if '@' follows. "20@0000:02:00.0" gives order 20, or 1
		// MB; in "0000:02:00.0" the number stops at ':', so p stays put and -1 selects the page
		// size.
		if (sscanf(p, "%d%n", &align_order, &count) == 1 && p[count] == '@')
			p += count + 1;
		else
			align_order = -1;
		// An order the alignment's width cannot hold parses as nothing.
		bool bad_order = align_order < -1 || align_order >= 64;
		if (bad_order || sscanf(p, "%x:%x:%x.%x%n", &seg, &bus, &slot, &func, &count) != 4) {
			// The four-field scan may have stored something in seg before failing: "02:00.0"
			// leaves 2 there. The short form means domain 0, so seg is reset.
			seg = 0;
			if (bad_order || sscanf(p, "%x:%x.%x%n", &bus, &slot, &func, &count) != 3) {
				printk(KERN_ERR "PCI: Can't parse resource_alignment parameter: %s\n", p);
				// One malformed entry ends the walk; entries after it are not looked at.
				break;
			}
		}
		p += count;
		if ((int)seg == pci_domain_nr(dev->bus) && bus == dev->bus->number &&
			slot == PCI_SLOT(dev->devfn) && func == PCI_FUNC(dev->devfn)) {
			align = align_order == -1 ? (resource_size_t)PAGE_SIZE : (resource_size_t)1 << align_order;
			break;
		}
		// Anything but a separator ends the list, be it the terminator or the newline that echo
		// adds.
		if (*p != ';' && *p != ',')
			break;
		p++;
	}
	spin_unlock(&resource_alignment_lock);
	return align;
}

int pci_is_reassigndev(pci_dev *dev) { return pci_specified_resource_alignment(dev) != 0; }

ssize_t pci_set_resource_alignment_param(const char *buf, size_t count)
{
	// Leaves room for the terminator. Longer input is cut and the shortened count returned: 3000
	// bytes give 2047.
	if (count > RESOURCE_ALIGNMENT_PARAM_SIZE - 1)
		count = RESOURCE_ALIGNMENT_PARAM_SIZE - 1;
	spin_lock(&resource_alignment_lock);
	strncpy(resource_alignment_param, buf, count);
	resource_alignment_param[count] = '\0';
	spin_unlock(&resource_alignment_lock);
	return (ssize_t)count;
}

ssize_t pci_get_resource_alignment_param(char *buf, size_t size)
{
	spin_lock(&resource_alignment_lock);
	ssize_t count = snprintf(buf, size, "%s", resource_alignment_param);
	spin_unlock(&resource_alignment_lock);
	return count;
}

}

// Runs late so that the PCI bus type is registered before a file is added to it.
late_initcall(pci_resource_alignment_sysfs_init);
