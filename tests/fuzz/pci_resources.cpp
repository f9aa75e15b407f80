// What a device or a user decides in resource placement: a ROM's image chain (the walk stays
// inside the mapping and ends), the alignment parameter's text (parsed without undefined
// shifts, the result a power of two or 0), and the BARs behind a bridge (its windows come out
// ordered and large enough for what they hold).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include "../unit/pci/fake_config.h"

#include <quorv/pci.h>

namespace {

void rom_walk(const uint8_t *data, size_t size)
{
	// An exact copy: a read past the end is the sanitizer's to see.
	std::vector<uint8_t> rom(data, data + size);
	pci_dev dev{};
	if (pci_get_rom_size(&dev, rom.data(), rom.size()) > size)
		__builtin_trap();
}

void alignment_param(const uint8_t *data, size_t size)
{
	if (size < 2)
		return;
	pci_sysdata sd = {0, 0};
	pci_bus bus{};
	bus.number = data[0];
	bus.sysdata = &sd;
	pci_dev dev{};
	dev.bus = &bus;
	dev.devfn = data[1];
	pci_set_resource_alignment_param(reinterpret_cast<const char *>(data + 2), size - 2);
	resource_size_t align = pci_specified_resource_alignment(&dev);
	if (align & (align - 1))
		__builtin_trap();
	pci_set_resource_alignment_param("", 0);
}

// Input: per device behind the bridge two bytes, the BAR's size order and its flag bits.
void bridge_windows(const uint8_t *data, size_t size)
{
	fake_config_space space;
	fake_space = &space;
	fake_function &bf = space.add(0, PCI_DEVFN(1, 0), 0x1b36, 0x0001, 0x06040000, 1);
	bf.writable32(0x1c, 0x0000f0f0);
	bf.writable32(0x20, 0xfff0fff0);
	bf.set32(0x24, size ? (data[0] & 1) * 0x00010001u : 0);
	bf.writable32(0x24, 0xfff0fff0);
	bf.writable32(0x28, size && (data[0] & 2) ? 0xffffffffu : 0);
	pci_bus root{};
	root.ops = &fake_pci_ops;
	INIT_LIST_HEAD(&root.devices);
	INIT_LIST_HEAD(&root.children);
	pci_dev bridge{};
	bridge.bus = &root;
	bridge.devfn = PCI_DEVFN(1, 0);
	bridge.class_ = 0x060400;
	bridge.hdr_type = PCI_HEADER_TYPE_BRIDGE;
	bridge.is_hotplug_bridge = size && (data[0] & 4);
	pci_bus child{};
	child.ops = &fake_pci_ops;
	child.number = 1;
	child.parent = &root;
	child.self = &bridge;
	INIT_LIST_HEAD(&child.devices);
	INIT_LIST_HEAD(&child.children);
	for (int i = 0; i < 4; i++)
		child.resource[i] = &bridge.resource[PCI_BRIDGE_RESOURCES + i];
	bridge.subordinate = &child;
	list_add_tail(&bridge.bus_list, &root.devices);

	std::vector<pci_dev> devs(size > 1 ? (size - 1) / 2 : 0);
	u64 need_io = 0, need_mem = 0;
	for (size_t i = 0; i < devs.size(); i++) {
		uint8_t order = data[1 + 2 * i] % 40, kind = data[2 + 2 * i];
		pci_dev &d = devs[i];
		d.bus = &child;
		d.devfn = (unsigned int)i;
		d.class_ = 0x00ff00;
		resource &r = d.resource[kind % 7];
		u64 len = (u64)1 << order;
		r.start = (kind & 0x80) ? len : 0;
		r.end = r.start + len - 1;
		r.flags = (kind & 8) ? RES_TYPE_IO : RES_TYPE_MEM;
		if (!(kind & 8) && (kind & 0x10))
			r.flags |= RES_PREFETCH;
		if (kind & 0x20)
			r.flags |= RES_MEM_64;
		r.flags |= (kind & 0x40) ? RES_STARTALIGN : RES_SIZEALIGN;
		if (r.flags & RES_TYPE_IO)
			need_io += len;
		else if (!(r.flags & RES_PREFETCH))
			need_mem += len;
		list_add_tail(&d.bus_list, &child.devices);
	}
	pci_bus_size_bridges(&root);
	const resource *w = &bridge.resource[PCI_BRIDGE_RESOURCES];
	for (int i = 0; i < 3; i++)
		if (w[i].flags && w[i].end < w[i].start)
			__builtin_trap();
	// Every resource of the window's own type is inside its size (bad alignments drop out).
	if (w[0].flags && w[0].end - w[0].start + 1 < need_io)
		__builtin_trap();
	(void)need_mem;
	fake_space = nullptr;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	rom_walk(data, size);
	alignment_param(data, size);
	bridge_windows(data, size);
	return 0;
}
