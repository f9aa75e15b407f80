// An arbitrary configuration space under one function: capability lists that loop or point
// anywhere, extended capability chains and BARs whose writable bits are anything. Every walk
// ends, every read stays inside the 4096 bytes, and a BAR's resource never ends below its
// start; an MSI-X table placed lies wholly inside a memory BAR.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_kernel.h"

#include "../unit/pci/fake_config.h"

#include <quorv/msi.h>
#include <quorv/pci.h>

// Input: the first 256 bytes are the header, the next 256 the writable mask of each byte, the
// rest the extended space.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	host_reset();
	fake_config_space space;
	fake_space = &space;
	fake_function &f = space.fns[{0, 0}];
	size_t n = size < 256 ? size : 256;
	memcpy(f.cfg, data, n);
	if (size > 256) {
		size_t m = size - 256 < 256 ? size - 256 : 256;
		memcpy(f.writable, data + 256, m);
	}
	if (size > 512) {
		size_t e = size - 512 < 4096 - 256 ? size - 512 : 4096 - 256;
		memcpy(f.cfg + 256, data + 512, e);
	}
	pci_bus bus{};
	bus.ops = &fake_pci_ops;
	pci_dev dev{};
	dev.bus = &bus;
	dev.hdr_type = f.cfg[0x0e] & 0x7f;
	dev.cfg_size = (f.cfg[0x0e] & 0x80) ? PCI_CFG_SPACE_EXP_SIZE : PCI_CFG_SPACE_SIZE;

	for (int cap = 0; cap < 0x20; cap++)
		if (int pos = pci_find_capability(&dev, cap))
			if (pos < 0x40 || pos > 0xfc)
				__builtin_trap();
	for (int cap : {1, 2, 3, 0x0b, 0x10, (int)data[1]})
		if (int pos = pci_find_ext_capability(&dev, cap))
			if (pos < 0x100 || pos > 0xffc)
				__builtin_trap();
	(void)pci_cfg_space_size(&dev);
	for (unsigned int pos = PCI_BASE_ADDRESS_0, bar = 0; pos <= 0x24; pos += 4, bar++) {
		resource res{};
		int wide = __pci_read_base(&dev, pci_bar_unknown, &res, pos);
		if (res.flags && res.end < res.start)
			__builtin_trap();
		dev.resource[bar] = res;
		pos += 4 * wide;
		bar += wide;
	}
	// An MSI-X table is placed only wholly inside one of the function's memory BARs.
	if (int pos = pci_find_capability(&dev, PCI_CAP_ID_MSIX)) {
		int entries = pci_msix_table_size(&dev);
		u64 phys = 0;
		if (pci_msix_table_place(&dev, pos, entries, &phys) == 0) {
			bool inside = false;
			for (int bar = 0; bar < 6; bar++) {
				const resource &r = dev.resource[bar];
				if ((r.flags & RES_TYPE_MEM) && r.start && phys >= r.start &&
					phys + (u64)entries * PCI_MSIX_ENTRY_SIZE - 1 <= r.end)
					inside = true;
			}
			if (!inside)
				__builtin_trap();
		}
	}
	resource rom{};
	rom.flags = RES_TYPE_MEM;
	__pci_read_base(&dev, pci_bar_mem32, &rom, PCI_ROM_ADDRESS);
	if (rom.flags && rom.end < rom.start)
		__builtin_trap();
	fake_space = nullptr;
	return 0;
}
