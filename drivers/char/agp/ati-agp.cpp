// ATI integrated-graphics bridges: a two-level table in system memory, the size register
// at 0xac or 0xf8 by device, control through a 4 KB register window.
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
ati_generic_private _ati_generic_private;
}

namespace {

const aper_size_info_lvl2 ati_generic_sizes[7] = {{2048, 524288, 0x0000000c}, {1024, 262144, 0x0000000a},
	{512, 131072, 0x00000008}, {256, 65536, 0x00000006}, {128, 32768, 0x00000004},
	{64, 16384, 0x00000002}, {32, 8192, 0x00000000}};
const gatt_mask ati_generic_masks[1] = {{1, 0}};
const agp_two_level_kind ati_kind = {true, true, true, true};
// The shared two-level page map under the chipset's own name.
using ati_page_map = agp_page_map;
ati_page_map ati_directory;

ati_generic_private &priv() { return _ati_generic_private; }
pci_dev *dev() { return agp_bridge->dev; }

bool old_registers(void)
{
	unsigned int d = dev()->device;
	return d == 0xcab0 || d == 0xcab2 || d == 0xcab3 || d == 0xcbb2;
}
int apsize_reg(void) { return old_registers() ? 0xac : 0xf8; }
int mode_reg(void) { return old_registers() ? 0xb0 : 0xfc; }

u32 read32(int where)
{
	u32 v;
	pci_read_config_dword(dev(), where, &v);
	return v;
}
void mmio_write(unsigned int reg, u32 v)
{
	*(volatile u32 *)(priv().registers + reg) = v;
	(void)*(volatile u32 *)(priv().registers + reg);
}

int ati_fetch_size(void)
{
	return agp_fetch_size_by_code(read32(apsize_reg()) & 0xe);
}

int ati_create_gatt_table(agp_bridge_data *bridge)
{
	agp_two_level tl = {nullptr, 0};
	if (agp_two_level_create(bridge, &tl, &ati_directory, &ati_kind, 0x10))
		return -ENOMEM;
	priv().gatt_pages = tl.gatt_pages;
	priv().num_tables = tl.num_tables;
	u32 temp = read32(apsize_reg());
	auto *cur = agp_size<aper_size_info_lvl2>(bridge->current_size);
	pci_write_config_dword(dev(), apsize_reg(), (temp & ~0xeu) | cur->size_value | 1);
	(void)read32(apsize_reg());
	return 0;
}

agp_two_level tables() { return {priv().gatt_pages, priv().num_tables}; }

int ati_free_gatt_table(agp_bridge_data *bridge)
{
	agp_two_level tl = tables();
	agp_two_level_free(bridge, &tl, &ati_directory, &ati_kind);
	priv().gatt_pages = nullptr;
	priv().num_tables = 0;
	bridge->gatt_table = bridge->gatt_table_real = nullptr;
	return 0;
}

int ati_configure(void)
{
	// Waking runs this again: the registers stay mapped from the first time.
	if (!priv().registers)
		priv().registers =
			static_cast<volatile u8 *>(ioremap_nocache(read32(0x14) & ~0xfffUL, 4096));
	if (!priv().registers)
		return -ENOMEM;
	pci_write_config_dword(dev(), mode_reg(), 0x20000);
	mmio_write(0x00, 0x60000);
	pci_write_config_dword(dev(), 4, read32(4) | (1 << 14));
	mmio_write(0x04, (u32)agp_bridge->gatt_bus_addr);
	return 0;
}

void ati_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_lvl2>(agp_bridge->previous_size);
	pci_write_config_dword(dev(), apsize_reg(), (read32(apsize_reg()) & ~0xfu) | previous->size_value);
	if (priv().registers)
		iounmap((void *)priv().registers);
	priv().registers = nullptr;
}

void ati_tlbflush(agp_memory *) { mmio_write(0x0c, 1); }

int ati_insert_memory(agp_memory *mem, long pg_start, int type)
{
	agp_two_level tl = tables();
	int ret = agp_two_level_insert(&tl, mem, pg_start, type, &ati_kind);
	if (ret || mem->page_count == 0)
		return ret;
	(void)priv().gatt_pages[0]->remapped[0];
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

int ati_remove_memory(agp_memory *mem, long pg_start, int type)
{
	agp_two_level tl = tables();
	int ret = agp_two_level_remove(&tl, mem, pg_start, type, &ati_kind);
	if (!ret)
		agp_bridge->driver->tlb_flush(mem);
	return ret;
}

constexpr agp_bridge_driver ati_table()
{
	agp_bridge_driver d = agp_single_table(ati_generic_sizes, 7, LVL2_APER_SIZE, ati_generic_masks,
					       ati_fetch_size, ati_configure, ati_cleanup, ati_tlbflush);
	d.create_gatt_table = ati_create_gatt_table;
	d.free_gatt_table = ati_free_gatt_table;
	d.insert_memory = ati_insert_memory;
	d.remove_memory = ati_remove_memory;
	return d;
}

struct ati_row {
	u16 device;
	const char *name;
};
const ati_row ati_agp_device_ids[] = {{0xcab0, "IGP320/M"}, {0xcab2, "IGP330/340/345/350/M"},
	{0xcbb2, "IGP345M"}, {0xcab3, "IGP7000/M"}, {0x5830, "IGP9100/M"}, {0x5831, "IGP9100/M"},
	{0x5832, "IGP9100/M"}, {0x5833, "IGP9100/M"}, {0x7831, "IGP9000/M"}, {0x7833, "IGP9100/M"}};

const pci_device_id agp_ati_pci_table[] = {
	{0x1002, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_BRIDGE_HOST << 8, ~0u, 0},
	{0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

const agp_bridge_driver ati_generic_bridge = ati_table();

int agp_ati_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	const ati_row *row = nullptr;
	for (const ati_row &r : ati_agp_device_ids)
		if (r.device == pdev->device)
			row = &r;
	if (!row) {
		dev_err(&pdev->dev, "unsupported Ati chipset [%04x/%04x])\n", pdev->vendor, pdev->device);
		return -ENODEV;
	}
	agp_bridge_data *bridge = agp_bridge_for(pdev, &ati_generic_bridge, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	dev_info(&pdev->dev, "Ati %s chipset\n", row->name);
	bridge->dev_private_data = &_ati_generic_private;
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

int agp_ati_suspend(pci_dev *pdev, pm_message_t)
{
	return agp_pci_suspend(pdev, PCI_D3hot);
}

pci_driver agp_ati_pci_driver = {
	.node = {}, .name = "agpgart-ati", .id_table = agp_ati_pci_table, .probe = agp_ati_probe,
	.remove = agp_remove_pci_bridge, .suspend = agp_ati_suspend, .suspend_late = nullptr,
	.resume_early = nullptr, .resume = agp_pci_resume, .shutdown = nullptr,
	.err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_ati_init(void)
{
	return agp_register_pci_driver(&agp_ati_pci_driver);
}
device_initcall(agp_ati_init);
}
