// The windows a root bridge's current resources give its root bus, from any descriptor list:
// nested, overlapping, duplicate, empty, reversed and out-of-range ranges are taken or refused,
// the port and memory trees stay well formed (every walk over them ends) with each taken window
// in the tree of its kind, and releasing the windows as a removal does, first to last or last
// to first, leaves nothing in the trees that points into the freed windows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/acpi_pci.h>
#include <quorv/ioport.h>
#include <quorv/pci.h>
#include <quorv/slab.h>

namespace {

// More nodes than this below one root means the walk went round a loop.
constexpr unsigned int max_nodes = 256;

// What a booted machine holds before the root bridges are read: the legacy ports, the
// firmware's areas and an IO-APIC, which a window may cover and so adopt.
struct seeded {
	resource *root;
	resource_size_t start, end;
	const char *name;
	unsigned long flags;
};
const seeded seeds[] = {
	{&ioport_resource, 0x0000, 0x001f, "dma1", RES_BUSY | RES_TYPE_IO},
	{&ioport_resource, 0x0020, 0x0021, "pic1", RES_BUSY | RES_TYPE_IO},
	{&ioport_resource, 0x0060, 0x006f, "keyboard", RES_BUSY | RES_TYPE_IO},
	{&ioport_resource, 0x0cf8, 0x0cff, "PCI conf1", RES_BUSY | RES_TYPE_IO},
	{&iomem_resource, 0x00000000, 0x0009efff, "System RAM", RES_BUSY | RES_TYPE_MEM},
	{&iomem_resource, 0x000a0000, 0x000bffff, "Video RAM area", RES_BUSY | RES_TYPE_MEM},
	{&iomem_resource, 0x00100000, 0x07ffffff, "System RAM", RES_BUSY | RES_TYPE_MEM},
	{&iomem_resource, 0xfec00000, 0xfec003ff, "IOAPIC 0", RES_BUSY | RES_TYPE_MEM},
};
resource seeded_nodes[sizeof(seeds) / sizeof(seeds[0])];

void seed_trees(bool with_seeds)
{
	ioport_resource.child = nullptr;
	iomem_resource.child = nullptr;
	if (!with_seeds)
		return;
	for (size_t i = 0; i < sizeof(seeds) / sizeof(seeds[0]); i++) {
		resource &r = seeded_nodes[i];
		memset(&r, 0, sizeof(r));
		r.start = seeds[i].start;
		r.end = seeds[i].end;
		r.name = seeds[i].name;
		r.flags = seeds[i].flags;
		if (request_resource(seeds[i].root, &r))
			__builtin_trap();
	}
}

// Walks the tree below root depth first with a bounded count: each child points back at its
// parent, lies inside it, and follows its elder sibling without overlap. Returns the nodes.
std::vector<resource *> walk_tree(resource *root)
{
	std::vector<resource *> nodes, todo(1, root);
	while (!todo.empty()) {
		resource *p = todo.back();
		todo.pop_back();
		const resource *prev = nullptr;
		for (resource *c = p->child; c; c = c->sibling) {
			if (nodes.size() >= max_nodes)
				__builtin_trap();
			if (c->parent != p || c->end < c->start || c->start < p->start || c->end > p->end)
				__builtin_trap();
			if (prev && c->start <= prev->end)
				__builtin_trap();
			prev = c;
			nodes.push_back(c);
			todo.push_back(c);
		}
	}
	return nodes;
}

bool holds(const std::vector<resource *> &nodes, const resource *r)
{
	for (const resource *n : nodes)
		if (n == r)
			return true;
	return false;
}

bool is_root(const resource *r) { return r == &ioport_resource || r == &iomem_resource; }

// One descriptor from eight bytes:
//   [0] bits 0-2 kind (16-, 32- or 64-bit address, fixed ports, 32-bit memory, end tag),
//       bits 3-4 space (memory, I/O, bus numbers, none), bit 5 consumer, bit 6 prefetchable,
//       bit 7 the minimum counts down from the top of the 64-bit space;
//   [1] bits 0-5 a shift for the three numbers, bit 6 the maximum lies below the minimum,
//       bit 7 the translation offset is negative;
//   [2..3] minimum, [4..5] length, [6..7] translation offset, before the shift.
acpi_resource descriptor(const uint8_t *p)
{
	static const u32 kinds[8] = {ACPI_RESOURCE_TYPE_ADDRESS16, ACPI_RESOURCE_TYPE_ADDRESS32,
		ACPI_RESOURCE_TYPE_ADDRESS64, ACPI_RESOURCE_TYPE_IO, ACPI_RESOURCE_TYPE_MEMORY32,
		ACPI_RESOURCE_TYPE_ADDRESS32, ACPI_RESOURCE_TYPE_ADDRESS64, ACPI_RESOURCE_TYPE_END_TAG};
	unsigned int shift = p[1] & 0x3f;
	u64 min = (u64)(p[2] | p[3] << 8) << shift;
	u64 len = (u64)(p[4] | p[5] << 8) << shift;
	u64 offset = (u64)(p[6] | p[7] << 8) << shift;
	if (p[0] & 0x80)
		min = ~0ULL - min;
	if (p[1] & 0x80)
		offset = 0 - offset;

	acpi_resource r;
	memset(&r, 0, sizeof(r));
	r.type = kinds[p[0] & 7];
	if (r.type == ACPI_RESOURCE_TYPE_IO) {
		r.data.io.minimum = (u16)min;
		r.data.io.maximum = (u16)(min + len - 1);
		r.data.io.address_length = (u8)len;
	} else if (r.type == ACPI_RESOURCE_TYPE_MEMORY32) {
		r.data.memory32.minimum = (u32)min;
		r.data.memory32.maximum = (u32)(min + len - 1);
		r.data.memory32.address_length = (u32)len;
	} else if (r.type != ACPI_RESOURCE_TYPE_END_TAG) {
		acpi_resource_address64 &a = r.data.address;
		a.resource_type = (u8)((p[0] >> 3) & 3);
		a.producer_consumer = (p[0] & 0x20) ? ACPI_CONSUMER : ACPI_PRODUCER;
		a.caching = (p[0] & 0x40) ? ACPI_PREFETCHABLE_MEMORY : 0;
		a.minimum = min;
		a.maximum = (p[1] & 0x40) ? min - len : min + len - 1;
		a.translation_offset = offset;
		a.address_length = len;
	}
	return r;
}

} // namespace

// Input: a byte of options (bit 0 the root bus has a transparent bridge, bit 1 the trees
// start with a booted machine's ranges, bit 2 release last window first), then eight bytes
// per descriptor.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	host_reset();
	const uint8_t options = data[0];
	std::vector<acpi_resource> crs;
	for (size_t at = 1; at + 8 <= size; at += 8)
		crs.push_back(descriptor(data + at));

	seed_trees(options & 2);
	const std::vector<resource *> ports_before = walk_tree(&ioport_resource);
	const std::vector<resource *> mem_before = walk_tree(&iomem_resource);

	acpi_device bridge;
	memset(&bridge, 0, sizeof(bridge));
	bridge.handle = kit_device_with_crs(crs);
	if (!bridge.handle)
		return 0;
	pci_dev transparent_bridge;
	memset(&transparent_bridge, 0, sizeof(transparent_bridge));
	transparent_bridge.transparent = 1;
	pci_bus bus;
	memset(&bus, 0, sizeof(bus));
	bus.resource[0] = &ioport_resource;
	bus.resource[1] = &iomem_resource;
	if (options & 1)
		bus.self = &transparent_bridge;

	pci_acpi_read_root_windows(&bridge, &bus, 0, 0);

	const std::vector<resource *> ports = walk_tree(&ioport_resource);
	const std::vector<resource *> mem = walk_tree(&iomem_resource);
	const unsigned int slots = (options & 1) ? PCI_BUS_NUM_RESOURCES - 3 : PCI_BUS_NUM_RESOURCES;
	unsigned int taken = 0;
	for (unsigned int i = 0; i < PCI_BUS_NUM_RESOURCES; i++) {
		resource *w = bus.resource[i];
		if (!w || is_root(w))
			continue;
		// The windows fill the slots from the first on, each a node of its kind's tree.
		if (i != taken++ || taken > slots)
			__builtin_trap();
		if (w != &bus.resource[0][i] || w->name != bus.resource[0]->name)
			__builtin_trap();
		if ((w->flags & RES_TYPE_IO) ? !holds(ports, w) : !holds(mem, w))
			__builtin_trap();
	}
	// Nothing that was there before the bridge was read left the trees.
	for (resource *r : ports_before)
		if (!holds(ports, r))
			__builtin_trap();
	for (resource *r : mem_before)
		if (!holds(mem, r))
			__builtin_trap();
	if (!taken)
		return 0;

	// A removal gives every window back; what the windows adopted leaves with them.
	resource *windows = bus.resource[0];
	for (unsigned int n = 0; n < taken; n++) {
		unsigned int i = (options & 4) ? taken - 1 - n : n;
		if (windows[i].parent && release_resource(&windows[i]))
			__builtin_trap();
	}
	for (resource *root : {&ioport_resource, &iomem_resource})
		for (resource *r : walk_tree(root))
			if (r >= windows && r < windows + taken)
				__builtin_trap();
	kfree(const_cast<char *>(windows[0].name));
	kfree(windows);
	ioport_resource.child = nullptr;
	iomem_resource.child = nullptr;
	return 0;
}
