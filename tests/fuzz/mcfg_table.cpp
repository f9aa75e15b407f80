// The MCFG table from arbitrary bytes, then the same regions checked against a memory map the
// input also gives: the parser reads no entry past the table's length and keeps no window
// that ends below its start; the check never leaves a region wider than what it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host_kernel.h"

#include <asm/e820.h>
#include <quorv/acpi/tables.h>
#include <quorv/pci_x86.h>
#include <quorv/slab.h>

namespace {
int no_read(unsigned int, unsigned int, unsigned int, int, int, u32 *val)
{
	*val = ~0u;
	return 0;
}
int no_write(unsigned int, unsigned int, unsigned int, int, int, u32) { return 0; }
const pci_raw_ops no_ops = {no_read, no_write};
}

// Input: the reserved range (8 bytes: start page, page count), then the table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 8 + 36 || size > 8192)
		return 0;
	host_reset();
	u32 start, pages;
	memcpy(&start, data, 4);
	memcpy(&pages, data + 4, 4);
	std::vector<uint8_t> t(data + 8, data + size);
	auto *h = reinterpret_cast<acpi_table_header *>(t.data());
	if (h->length > t.size())
		h->length = (u32)t.size();
	if (acpi_parse_mcfg(h) == 0) {
		for (int i = 0; i < pci_mmcfg_config_num; i++)
			if (pci_mmcfg_config[i].end_bus_number < pci_mmcfg_config[i].start_bus_number)
				__builtin_trap();
		std::vector<acpi_mcfg_allocation> before(pci_mmcfg_config, pci_mmcfg_config + pci_mmcfg_config_num);
		e820.nr_map = 0;
		e820_add_region((u64)start << 12, (u64)(pages & 0xfffff) << 12, E820_RESERVED);
		const pci_raw_ops *saved = raw_pci_ops;
		raw_pci_ops = &no_ops;
		pci_mmcfg_reject_broken(1);
		raw_pci_ops = saved;
		for (int i = 0; i < pci_mmcfg_config_num; i++)
			if (pci_mmcfg_config[i].end_bus_number > before[i].end_bus_number ||
			    pci_mmcfg_config[i].start_bus_number != before[i].start_bus_number)
				__builtin_trap();
	}
	kfree(pci_mmcfg_config);
	pci_mmcfg_config = nullptr;
	pci_mmcfg_config_num = 0;
	return 0;
}
