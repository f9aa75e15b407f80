// Root buses the ACPI root-bridge driver finds: their domain, and under "pci=use_crs" the
// address windows the bridge decodes for its children, read from its current resources.
#include <quorv/acpi_pci.h>
#include <quorv/ioport.h>
#include <quorv/pci_x86.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

extern "C" {

// What one root bridge's windows are gathered in.
struct pci_root_info {
	char *name;
	unsigned int res_num;
	resource *res;
	pci_bus *bus;
	int busnum;
};

// A descriptor gives a window when it is a memory or I/O range of some length that the bridge
// produces for what lies below it.
static bool resource_to_window(acpi_resource *res, acpi_resource_address64 *addr)
{
	if (acpi_resource_to_address64(res, addr) != AE_OK)
		return false;
	if (addr->resource_type != ACPI_MEMORY_RANGE && addr->resource_type != ACPI_IO_RANGE)
		return false;
	return addr->address_length > 0 && addr->producer_consumer == ACPI_PRODUCER;
}

static acpi_status count_resource(acpi_resource *res, void *data)
{
	acpi_resource_address64 addr;
	if (resource_to_window(res, &addr))
		(*static_cast<unsigned int *>(data))++;
	return AE_OK;
}

static acpi_status setup_resource(acpi_resource *acpi_res, void *data)
{
	pci_root_info *info = static_cast<pci_root_info *>(data);
	acpi_resource_address64 addr;
	if (!resource_to_window(acpi_res, &addr))
		return AE_OK;

	resource *root;
	unsigned long flags;
	if (addr.resource_type == ACPI_MEMORY_RANGE) {
		root = &iomem_resource;
		flags = RES_TYPE_MEM;
		if (addr.caching == ACPI_PREFETCHABLE_MEMORY)
			flags |= RES_PREFETCH;
	} else {
		root = &ioport_resource;
		flags = RES_TYPE_IO;
	}
	resource_size_t start = addr.minimum + addr.translation_offset;
	resource_size_t end = start + addr.address_length - 1;

	// A transparent bridge above the bus keeps three slots for the windows it forwards.
	unsigned int max_root_bus_resources = PCI_BUS_NUM_RESOURCES;
	if (info->bus->self && info->bus->self->transparent)
		max_root_bus_resources -= 3;
	if (info->res_num >= max_root_bus_resources) {
		printk(KERN_WARNING "PCI: Failed to allocate 0x%llx-0x%llx from %s for %s due to _CRS returning "
				    "more than %d resource descriptors\n",
			(unsigned long long)start, (unsigned long long)end, root->name, info->name,
			max_root_bus_resources);
		return AE_OK;
	}

	resource *res = &info->res[info->res_num];
	res->name = info->name;
	res->flags = flags;
	res->start = start;
	res->end = end;
	res->child = nullptr;
	if (insert_resource(root, res)) {
		printk(KERN_ERR "PCI: Failed to allocate 0x%llx-0x%llx from %s for %s\n",
			(unsigned long long)res->start, (unsigned long long)res->end, root->name, info->name);
		return AE_OK;
	}
	info->bus->resource[info->res_num++] = res;
	return AE_OK;
}

void pci_acpi_read_root_windows(acpi_device *device, pci_bus *bus, int domain, int busnum)
{
	pci_root_info info;
	info.bus = bus;
	info.busnum = busnum;
	info.res_num = 0;
	unsigned int count = 0;
	acpi_walk_resources(device->handle, "_CRS", count_resource, &count);
	if (!count)
		return;
	info.res = static_cast<resource *>(kcalloc(count, sizeof(resource), GFP_KERNEL));
	if (!info.res)
		return;
	info.name = static_cast<char *>(kmalloc(16, GFP_KERNEL));
	if (!info.name) {
		kfree(info.res);
		return;
	}
	snprintf(info.name, 16, "PCI Bus %04x:%02x", domain, busnum);
	acpi_walk_resources(device->handle, "_CRS", setup_resource, &info);
	// Nothing claimed: the bus keeps its default windows and nothing points into the array.
	if (!info.res_num) {
		kfree(info.name);
		kfree(info.res);
	}
}

pci_bus *pci_acpi_scan_root(acpi_device *device, int domain, int busnum)
{
	if (domain && !pci_domains_supported) {
		printk(KERN_WARNING "PCI: Multiple domains not supported (dom %d, bus %d)\n", domain, busnum);
		return nullptr;
	}
	pci_sysdata *sd = static_cast<pci_sysdata *>(kzalloc(sizeof(*sd), GFP_KERNEL));
	if (!sd) {
		printk(KERN_ERR "PCI: OOM, not probing PCI bus %02x\n", busnum);
		return nullptr;
	}
	sd->domain = domain;
	sd->node = 0;

	pci_bus *bus = pci_find_bus(domain, busnum);
	if (bus) {
		// Found before, by the legacy scan: it takes the bridge's view of its place.
		memcpy(bus->sysdata, sd, sizeof(*sd));
		kfree(sd);
	} else {
		bus = pci_create_bus(nullptr, busnum, &pci_root_ops, sd);
		if (bus) {
			if (pci_probe & PCI_OPT_USE_CRS)
				pci_acpi_read_root_windows(device, bus, domain, busnum);
			bus->subordinate = (unsigned char)pci_scan_child_bus(bus);
		} else {
			kfree(sd);
		}
	}
	if (bus)
		dev_printk(KERN_DEBUG, &device->dev, "on NUMA node %d\n", 0);
	return bus;
}
void pci_acpi_release_root_windows(pci_bus *bus)
{
	resource *first = nullptr;
	for (resource *&r : bus->resource) {
		if (!r || r == &ioport_resource || r == &iomem_resource || !r->name ||
		    strncmp(r->name, "PCI Bus ", 8))
			continue;
		if (!first)
			first = r;
		if (r->parent)
			release_resource(r);
		r = nullptr;
	}
	// The windows are one array with one name, from the read above.
	if (first) {
		kfree(const_cast<char *>(first->name));
		kfree(first);
	}
}
}
