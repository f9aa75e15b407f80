// AMD Irongate, 761 and 760MP: a two-level table in system memory, controlled through a 4 KB
// register window; some bridge and card pairs are limited by errata.
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"
#include "two_level.h"

extern "C" {
// Runs the AMD chipsets' two-level GART from one shared private record, which holds the table
// pages, their count and the mapped register window. The table hooks pass a temporary view of that
// record to the common two-level helpers and copy the result back on creation. Configure maps the
// window and points the chipset at the page directory; flushing, and therefore inserting and
// removing memory, needs that mapping, which cleanup ends. The probe chooses the errata flags
// before it registers the bridge.
amd_irongate_private _amd_irongate_private;
}

namespace {

// Entries are the size divided by 4 KB, so 256 MB has 65536. The codes use bits 1 to 3, which is
// why the size is read with the mask 0xe; bit 0 is set separately by configure.
const aper_size_info_lvl2 amd_irongate_sizes[7] = {{2048, 524288, 0x0000000c}, {1024, 262144, 0x0000000a},
	{512, 131072, 0x00000008}, {256, 65536, 0x00000006}, {128, 32768, 0x00000004},
	{64, 16384, 0x00000002}, {32, 8192, 0x00000000}};
const gatt_mask amd_irongate_masks[1] = {{1, 0}};
const agp_two_level_kind irongate_kind = {true, true, false, false};
// The shared two-level page map under the chipset's own name.
using amd_page_map = agp_page_map;
amd_page_map irongate_directory;

#define AMD_APSIZE 0xac
#define AMD_MODECNTL 0xb0
#define AMD_MODECNTL2 0xb2
#define AMD_GARTENABLE 0x02
#define AMD_ATTBASE 0x04
#define AMD_TLBFLUSH 0x0c

amd_irongate_private &priv() { return _amd_irongate_private; }
pci_dev *dev() { return agp_bridge->dev; }
u32 read32(int where)
{
	u32 v;
	pci_read_config_dword(dev(), where, &v);
	return v;
}
// Returns a copy, so changes a helper makes to it do not reach the private record by themselves.
agp_two_level tables() { return {priv().gatt_pages, priv().num_tables}; }
// Reading the register back forces the posted write out to the chipset, so the flush has been
// delivered on return. The window must be mapped.
void irongate_flush() { *(volatile u32 *)(priv().registers + AMD_TLBFLUSH) = 1; (void)*(volatile u32 *)(priv().registers + AMD_TLBFLUSH); }

int amd_irongate_fetch_size(void)
{
	return agp_fetch_size_by_code(read32(AMD_APSIZE) & 0xe);
}

int amd_create_gatt_table(agp_bridge_data *bridge)
{
	// Starts empty and is copied to the private record only on success, so a failed creation
	// leaves the record as it was.
	agp_two_level tl = {nullptr, 0};
	if (agp_two_level_create(bridge, &tl, &irongate_directory, &irongate_kind, 0x10))
		return -ENOMEM;
	priv().gatt_pages = tl.gatt_pages;
	priv().num_tables = tl.num_tables;
	return 0;
}

int amd_free_gatt_table(agp_bridge_data *bridge)
{
	agp_two_level tl = tables();
	agp_two_level_free(bridge, &tl, &irongate_directory, &irongate_kind);
	// The helper worked on a copy, so the record is reset by hand; otherwise it would still name
	// freed pages.
	priv().gatt_pages = nullptr;
	priv().num_tables = 0;
	bridge->gatt_table = bridge->gatt_table_real = nullptr;
	return 0;
}

int amd_irongate_configure(void)
{
	// Resume calls configure again without a cleanup in between. Keeping the first mapping avoids
	// creating another window each time.
	if (!priv().registers) {
		priv().registers = static_cast<volatile u8 *>(ioremap_nocache(read32(0x14) & ~0xfUL, 4096));
		if (!priv().registers)
			return -ENOMEM;
	}
	*(volatile u32 *)(priv().registers + AMD_ATTBASE) = (u32)agp_bridge->gatt_bus_addr;
	(void)*(volatile u32 *)(priv().registers + AMD_ATTBASE);
	pci_write_config_byte(dev(), AMD_MODECNTL, 0x80);
	pci_write_config_byte(dev(), AMD_MODECNTL2, 0x00);
	volatile u16 *enable = (volatile u16 *)(priv().registers + AMD_GARTENABLE);
	*enable = (u16)(*enable | 0x0004);
	(void)*enable;
	auto *cur = agp_size<aper_size_info_lvl2>(agp_bridge->current_size);
	// For 256 MB the code is 6, and with bit 0 set the low four bits become 7; the bits above them
	// are kept.
	pci_write_config_dword(dev(), AMD_APSIZE, (read32(AMD_APSIZE) & ~0xeu) | cur->size_value | 1);
	// Comes last, once the directory address and the size are in place, so no translation cached
	// under the old settings survives.
	irongate_flush();
	return 0;
}

void amd_irongate_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_lvl2>(agp_bridge->previous_size);
	// The enable bit can be cleared only through the window, so this precedes iounmap.
	if (priv().registers) {
		volatile u16 *enable = (volatile u16 *)(priv().registers + AMD_GARTENABLE);
		*enable = (u16)(*enable & ~0x0004);
	}
	// The mask is 0xf here against 0xe in configure, so the bit 0 that configure set is dropped as
	// well.
	pci_write_config_dword(dev(), AMD_APSIZE, (read32(AMD_APSIZE) & ~0xfu) | previous->size_value);
	if (priv().registers)
		iounmap((void *)priv().registers);
	priv().registers = nullptr;
}

void amd_irongate_tlbflush(agp_memory *) { irongate_flush(); }

int amd_insert_memory(agp_memory *mem, long pg_start, int type)
{
	agp_two_level tl = tables();
	int ret = agp_two_level_insert(&tl, mem, pg_start, type, &irongate_kind);
	// An empty block changes no entries, so there is nothing to flush.
	if (!ret && mem->page_count)
		irongate_flush();
	return ret;
}

int amd_remove_memory(agp_memory *mem, long pg_start, int type)
{
	agp_two_level tl = tables();
	int ret = agp_two_level_remove(&tl, mem, pg_start, type, &irongate_kind);
	if (!ret)
		irongate_flush();
	return ret;
}

constexpr agp_bridge_driver irongate_table()
{
	agp_bridge_driver d = agp_single_table(amd_irongate_sizes, 7, LVL2_APER_SIZE, amd_irongate_masks,
					       amd_irongate_fetch_size, amd_irongate_configure,
					       amd_irongate_cleanup, amd_irongate_tlbflush);
	// The builder supplies one-level defaults. These four hooks are replaced together, because the
	// code that fills entries must agree with the layout that creation built.
	d.create_gatt_table = amd_create_gatt_table;
	d.free_gatt_table = amd_free_gatt_table;
	d.insert_memory = amd_insert_memory;
	d.remove_memory = amd_remove_memory;
	return d;
}

struct k7_row {
	u16 device;
	const char *name;
};
// The probe needs a device to be in this table as well as in the PCI id table; one missing here is
// refused with -ENODEV.
const k7_row amd_agp_device_ids[] = {{0x7006, "Irongate"}, {0x700e, "761"}, {0x700c, "760MP"}};

#define K7_ID(x) AGP_HOST_BRIDGE(0x1022, (x))
const pci_device_id agp_amdk7_pci_table[] = {K7_ID(0x7006), K7_ID(0x700e), K7_ID(0x700c), {0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

const agp_bridge_driver amd_irongate_driver = irongate_table();

int agp_amdk7_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	const k7_row *row = nullptr;
	for (const k7_row &r : amd_agp_device_ids)
		if (r.device == pdev->device)
			row = &r;
	if (!row)
		return -ENODEV;
	agp_bridge_data *bridge = agp_bridge_for(pdev, &amd_irongate_driver, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	// Points at static storage, so it is not to be freed with the bridge.
	bridge->dev_private_data = &_amd_irongate_private;
	dev_info(&pdev->dev, "AMD %s chipset\n", row->name);

	if (pdev->device == 0x7006) {
		pci_dev *gfxcard = nullptr;
		int agp_cap = 0;
		// pci_get_class drops the reference on the card passed in and takes one on the card it
		// returns, so one reference at most is held. Cards without an AGP capability are passed
		// over; the one found is released after the vendor check.
		while (!agp_cap) {
			gfxcard = pci_get_class(PCI_CLASS_DISPLAY_VGA << 8, gfxcard);
			if (!gfxcard) {
				dev_info(&pdev->dev, "no AGP VGA controller\n");
				// The bridge has not been handed to agp_add_bridge yet, so it is still the probe's
				// to free.
				agp_put_bridge(bridge);
				return -ENODEV;
			}
			agp_cap = pci_find_capability(gfxcard, PCI_CAP_ID_AGP);
		}
		if (gfxcard->vendor == 0x10de) {
			agp_bridge->flags |= AGP_ERRATA_1X;
			dev_info(&pdev->dev, "AMD 751 chipset with NVidia GeForce; forcing 1X due to errata\n");
		}
		pci_dev_put(gfxcard);
	}
	if (pdev->device == 0x700e && (pdev->revision == 0x10 || pdev->revision == 0x11)) {
		agp_bridge->flags = AGP_ERRATA_FASTWRITES | AGP_ERRATA_SBA | AGP_ERRATA_1X;
		dev_info(&pdev->dev, "AMD 761 chipset with errata; disabling AGP fast writes & SBA and "
				     "forcing to 1X\n");
	}
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

int agp_amdk7_suspend(pci_dev *pdev, pm_message_t state)
{
	return agp_pci_suspend(pdev, pci_choose_state(pdev, state));
}

pci_driver agp_amdk7_pci_driver = {
	.node = {}, .name = "agpgart-amdk7", .id_table = agp_amdk7_pci_table,
	.probe = agp_amdk7_probe, .remove = agp_remove_pci_bridge, .suspend = agp_amdk7_suspend,
	.suspend_late = nullptr, .resume_early = nullptr, .resume = agp_pci_resume, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_amdk7_init(void)
{
	return agp_register_pci_driver(&agp_amdk7_pci_driver);
}
device_initcall(agp_amdk7_init);
}
