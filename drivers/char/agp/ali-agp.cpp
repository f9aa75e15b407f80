// ALi host bridges: the generic one-level table, its base and size in one register; the M1541
// also announces every table page and every graphics page to its cache-flush register.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

namespace {

// Serves ALi host bridges through the shared AGP backend. The probe looks the device up by id,
// picks the plain or the M1541 operations and registers a bridge; the backend then calls the size,
// configure, flush and cleanup hooks, which reach the hardware through agp_bridge and its
// configuration space. Both operation tables come from one constexpr builder, where the M1541
// replaces the hooks that allocate, destroy and flush pages.
#define ALI_ATTBASE 0xbc
#define ALI_TLBCTRL 0xc0
#define ALI_TAGCTRL 0xc4
#define ALI_CACHE_FLUSH_CTRL 0xd0
#define ALI_CACHE_FLUSH_ADDR_MASK 0xfffff000
#define ALI_CACHE_FLUSH_EN 0x100
#define ALI_M1621_HIDDEN_REV 0xfb

// The columns are size in MB, entries, page order of the table and register code. For 256 MB,
// 65536 entries of 4 bytes take 256 KB, which is 64 pages or order 6; code 10 goes into the low
// four bits of ALI_ATTBASE.
const aper_size_info_32 ali_generic_sizes[7] = {{256, 65536, 6, 10}, {128, 32768, 5, 9},
	{64, 16384, 4, 8}, {32, 8192, 3, 7}, {16, 4096, 2, 6}, {8, 2048, 1, 4}, {4, 1024, 0, 3}};

pci_dev *dev() { return agp_bridge->dev; }
u32 read32(int where)
{
	u32 v;
	pci_read_config_dword(dev(), where, &v);
	return v;
}

int ali_fetch_size(void) { return agp_fetch_size_by_code(read32(ALI_ATTBASE) & 0xf); }

void ali_tlbflush(agp_memory *)
{
	pci_write_config_dword(dev(), ALI_TAGCTRL, (read32(ALI_TLBCTRL) & 0xfffffff0) | 3);
}

void ali_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_32>(agp_bridge->previous_size);
	pci_write_config_dword(dev(), ALI_TAGCTRL, (read32(ALI_TLBCTRL) & 0xffffff00) | 3);
	// The mask drops the table address along with the size code, so the chipset no longer points
	// at the table the backend frees next.
	pci_write_config_dword(dev(), ALI_ATTBASE, (read32(ALI_ATTBASE) & 0xff0) | previous->size_value);
}

int ali_configure(void)
{
	auto *cur = agp_size<aper_size_info_32>(agp_bridge->current_size);
	u32 temp = read32(ALI_ATTBASE);
	// The table is page aligned, which leaves the low 12 bits for other fields. A table at
	// 0x01230000, kept bits 0x0a0 and code 10 combine to 0x012300aa.
	pci_write_config_dword(dev(), ALI_ATTBASE, ((u32)agp_bridge->gatt_bus_addr & 0xfffff000) |
							  (temp & 0xff0) | (cur->size_value & 0xf));
	pci_write_config_dword(dev(), ALI_TLBCTRL, (read32(ALI_TLBCTRL) & 0xffffff00) | 0x10);
	// The low four bits of a PCI memory base register are flags, not address.
	agp_bridge->gart_bus_addr = read32(0x10) & ~0xfUL;
	pci_write_config_dword(dev(), ALI_TLBCTRL, read32(ALI_TLBCTRL) & ~(1u << 7));
	return 0;
}

void m1541_announce(u64 addr)
{
	u32 temp = read32(ALI_CACHE_FLUSH_CTRL);
	pci_write_config_dword(dev(), ALI_CACHE_FLUSH_CTRL,
			       (temp & ALI_CACHE_FLUSH_ADDR_MASK) | (u32)addr | ALI_CACHE_FLUSH_EN);
}

void m1541_cache_flush(void)
{
	global_cache_flush();
	int page_order = agp_size<aper_size_info_32>(agp_bridge->current_size)->page_order;
	// One announcement for each table page: order 6 makes 64 of them, 4096 bytes apart.
	for (int i = 0; i < (int)PAGE_SIZE * (1 << page_order); i += (int)PAGE_SIZE)
		m1541_announce(agp_bridge->gatt_bus_addr + (unsigned long)i);
}

page *m1541_alloc_page(agp_bridge_data *bridge)
{
	page *pg = agp_generic_alloc_page(bridge);
	if (pg)
		m1541_announce(agp_page_to_phys(pg));
	return pg;
}

void ali_destroy_page(page *pg, int flags)
{
	// A page is destroyed in two calls. Flushing on the UNMAP one alone does it once, while the
	// page is still allocated.
	if (pg && (flags & AGP_PAGE_DESTROY_UNMAP))
		global_cache_flush();
	agp_generic_destroy_page(pg, flags);
}

void m1541_destroy_page(page *pg, int flags)
{
	if (pg && (flags & AGP_PAGE_DESTROY_UNMAP)) {
		global_cache_flush();
		m1541_announce(agp_page_to_phys(pg));
	}
	agp_generic_destroy_page(pg, flags);
}

constexpr agp_bridge_driver ali_table(bool m1541)
{
	agp_bridge_driver d = agp_single_table(ali_generic_sizes, 7, U32_APER_SIZE, nullptr,
					       ali_fetch_size, ali_configure, ali_cleanup, ali_tlbflush);
	d.agp_destroy_page = ali_destroy_page;
	// Without group operations, graphics pages are left to the single-page hooks; a group
	// allocation would bypass the M1541's announcement of each page.
	d.agp_alloc_pages = nullptr;
	d.agp_destroy_pages = nullptr;
	if (m1541) {
		d.cache_flush = m1541_cache_flush;
		d.agp_alloc_page = m1541_alloc_page;
		d.agp_destroy_page = m1541_destroy_page;
	}
	return d;
}

struct ali_row {
	u16 device;
	const char *name;
};
// Not const, because the probe overwrites the M1621 row's name when the hidden revision says
// otherwise.
ali_row ali_agp_device_ids[] = {{0x1541, "M1541"}, {0x1621, "M1621"}, {0x1631, "M1631"}, {0x1632, "M1632"},
	{0x1641, "M1641"}, {0x1644, "M1644"}, {0x1647, "M1647"}, {0x1651, "M1651"},
	{0x1671, "M1671"}, {0x1681, "M1681"}, {0x1683, "M1683"}};

// Matches any host bridge of this vendor; the probe narrows that down with the table above.
const pci_device_id agp_ali_pci_table[] = {
	{0x10b9, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_BRIDGE_HOST << 8, ~0u, 0},
	{0, 0, 0, 0, 0, 0, 0}};

// The M1621's hidden revision names the chipset it really is.
const char *m1621_name(pci_dev *pdev)
{
	u8 rev;
	pci_read_config_byte(pdev, ALI_M1621_HIDDEN_REV, &rev);
	// The revision is an ASCII character, so '1' is the byte 0x31. An unknown one returns null and
	// the probe keeps the table's name.
	switch (rev) {
	case '1':
		return "M1631";
	case '2':
		return "M1632";
	case 'A':
		return "M1641";
	case 'C':
		return "M1621";
	case 'G':
		return "M1647";
	case 'Q':
		return "M1651";
	}
	return nullptr;
}

}  // namespace

extern "C" {

const agp_bridge_driver ali_generic_bridge = ali_table(false);
const agp_bridge_driver ali_m1541_bridge = ali_table(true);

int agp_ali_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	ali_row *row = nullptr;
	for (ali_row &r : ali_agp_device_ids)
		if (r.device == pdev->device)
			row = &r;
	if (!row) {
		dev_err(&pdev->dev, "unsupported ALi chipset [%04x/%04x])\n", pdev->vendor, pdev->device);
		return -ENODEV;
	}
	agp_bridge_data *bridge = agp_bridge_for(pdev, pdev->device == 0x1541 ? &ali_m1541_bridge
									     : &ali_generic_bridge, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	if (pdev->device == 0x1621) {
		const char *name = m1621_name(pdev);
		if (name)
			row->name = name;
	}
	dev_info(&pdev->dev, "ALi %s chipset\n", row->name);
	// Stored before registration because the remove hook finds the bridge here. If agp_add_bridge
	// fails it frees the bridge itself, so there is no put.
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

pci_driver agp_ali_pci_driver = {
	.node = {}, .name = "agpgart-ali", .id_table = agp_ali_pci_table, .probe = agp_ali_probe,
	.remove = agp_remove_pci_bridge, .suspend = nullptr, .suspend_late = nullptr,
	.resume_early = nullptr, .resume = nullptr, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_ali_init(void)
{
	return agp_register_pci_driver(&agp_ali_pci_driver);
}
device_initcall(agp_ali_init);
}
