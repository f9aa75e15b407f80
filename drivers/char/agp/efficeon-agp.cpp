// Transmeta Efficeon: the bridge holds the addresses of up to 64 second-level pages itself;
// every page of the table is flushed from the caches after it is written.
#include <asm/cacheflush.h>
#include <asm/processor.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

extern "C" {
efficeon_private _efficeon_private;
}

namespace {

#define EFFICEON_ATTPAGE 0xb8
#define EFFICEON_L1_SIZE 64
#define EFFICEON_PRESENT (1 << 8)
#define EFFICEON_APSIZE 0xb4
#define EFFICEON_AGPCTRL 0xb0
#define EFFICEON_NBXCFG 0x50
#define EFFICEON_ERRSTS 0x92

const aper_size_info_lvl2 efficeon_generic_sizes[4] = {
	{256, 65536, 0}, {128, 32768, 32}, {64, 16384, 48}, {32, 8192, 56}};
const gatt_mask efficeon_generic_masks[1] = {{1, 0}};

efficeon_private &priv() { return _efficeon_private; }
pci_dev *dev() { return agp_bridge->dev; }

int efficeon_fetch_size(void)
{
	u16 temp;
	pci_read_config_word(dev(), EFFICEON_APSIZE, &temp);
	return agp_fetch_size_by_code(temp);
}

void efficeon_tlbflush(agp_memory *)
{
	printk(KERN_DEBUG "agpgart: efficeon_tlbflush()\n");
	pci_write_config_dword(dev(), EFFICEON_AGPCTRL, 0x2200);
	pci_write_config_dword(dev(), EFFICEON_AGPCTRL, 0x2280);
}

void efficeon_cleanup(void)
{
	printk(KERN_DEBUG "agpgart: efficeon_cleanup()\n");
	u16 temp;
	pci_read_config_word(dev(), EFFICEON_NBXCFG, &temp);
	pci_write_config_word(dev(), EFFICEON_NBXCFG, (u16)(temp & ~(1 << 9)));
	pci_write_config_word(dev(), EFFICEON_APSIZE,
			      (u16)agp_size<aper_size_info_lvl2>(agp_bridge->previous_size)->size_value);
}

int efficeon_configure(void)
{
	printk(KERN_DEBUG "agpgart: efficeon_configure()\n");
	pci_write_config_word(dev(), EFFICEON_APSIZE,
			      (u16)agp_size<aper_size_info_lvl2>(agp_bridge->current_size)->size_value);
	u32 base;
	pci_read_config_dword(dev(), 0x10, &base);
	agp_bridge->gart_bus_addr = base & ~0xfUL;
	pci_write_config_dword(dev(), EFFICEON_AGPCTRL, 0x2280);
	u16 temp;
	pci_read_config_word(dev(), EFFICEON_NBXCFG, &temp);
	pci_write_config_word(dev(), EFFICEON_NBXCFG, (u16)((temp & ~(1 << 10)) | (1 << 9) | (1 << 11)));
	pci_write_config_byte(dev(), EFFICEON_ERRSTS, 7);
	return 0;
}

int efficeon_free_gatt_table(agp_bridge_data *bridge)
{
	int freed = 0;
	for (int index = 0; index < EFFICEON_L1_SIZE; index++) {
		unsigned long page = priv().l1_table[index];
		if (page) {
			priv().l1_table[index] = 0;
			ClearPageReserved(virt_to_page((void *)page));
			free_page(page);
			freed++;
		}
		printk(KERN_DEBUG "agpgart: efficeon_free_gatt_table(%p, %02x, %08x)\n", bridge->dev,
		       EFFICEON_ATTPAGE, index);
		pci_write_config_dword(bridge->dev, EFFICEON_ATTPAGE, (u32)index);
	}
	printk(KERN_DEBUG "agpgart: efficeon_free_gatt_table() freed %d pages\n", freed);
	return 0;
}

int efficeon_create_gatt_table(agp_bridge_data *bridge)
{
	int num_entries = agp_size<aper_size_info_lvl2>(bridge->current_size)->num_entries;
	int count = num_entries >> 10;
	printk(KERN_DEBUG "agpgart: efficeon_create_gatt_table(%d)\n", num_entries);
	for (int index = 0; index < count && index < EFFICEON_L1_SIZE; index++) {
		unsigned long page = get_zeroed_page(GFP_KERNEL);
		if (!page) {
			efficeon_free_gatt_table(bridge);
			return -ENOMEM;
		}
		SetPageReserved(virt_to_page((void *)page));
		clflush_cache_range((void *)page, PAGE_SIZE);
		priv().l1_table[index] = page;
		u32 value = (u32)__pa(page) | EFFICEON_PRESENT | (u32)index;
		pci_write_config_dword(bridge->dev, EFFICEON_ATTPAGE, value);
	}
	return 0;
}

// The entry of aperture page index, or none where its second-level page is absent.
u32 *efficeon_entry(unsigned long index)
{
	unsigned long page = index >> 10 < EFFICEON_L1_SIZE ? priv().l1_table[index >> 10] : 0;
	return page ? reinterpret_cast<u32 *>(page) + (index & 0x3ff) : nullptr;
}

int efficeon_check(agp_memory *mem, long pg_start, int type)
{
	int num_entries = agp_size<aper_size_info_lvl2>(agp_bridge->current_size)->num_entries;
	if (pg_start < 0 || (size_t)pg_start + mem->page_count > (size_t)num_entries)
		return -EINVAL;
	if (type != 0 || mem->type != 0)
		return -EINVAL;
	return 0;
}

int efficeon_insert_memory(agp_memory *mem, long pg_start, int type)
{
	printk(KERN_DEBUG "agpgart: efficeon_insert_memory(%lx, %d)\n", pg_start, (int)mem->page_count);
	int ret = efficeon_check(mem, pg_start, type);
	if (ret)
		return ret;
	if (!mem->is_flushed) {
		global_cache_flush();
		mem->is_flushed = true;
	}
	u32 *last_page = nullptr;
	for (size_t i = 0; i < mem->page_count; i++) {
		u32 *entry = efficeon_entry((unsigned long)pg_start + i);
		if (!entry)
			continue;
		*entry = (u32)agp_page_to_phys(mem->pages[i]) | 1;
		u32 *page = reinterpret_cast<u32 *>((unsigned long)entry & ~63UL);
		if (last_page && last_page != page)
			clflush_cache_range(last_page, 64);
		last_page = page;
	}
	if (last_page)
		clflush_cache_range(last_page, 64);
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

int efficeon_remove_memory(agp_memory *mem, long pg_start, int type)
{
	printk(KERN_DEBUG "agpgart: efficeon_remove_memory(%lx, %d)\n", pg_start, (int)mem->page_count);
	int ret = efficeon_check(mem, pg_start, type);
	if (ret)
		return ret;
	for (size_t i = 0; i < mem->page_count; i++) {
		u32 *entry = efficeon_entry((unsigned long)pg_start + i);
		if (entry)
			*entry = 0;
	}
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

constexpr agp_bridge_driver efficeon_table()
{
	agp_bridge_driver d = agp_single_table(efficeon_generic_sizes, 4, LVL2_APER_SIZE,
					       efficeon_generic_masks, efficeon_fetch_size,
					       efficeon_configure, efficeon_cleanup, efficeon_tlbflush);
	d.create_gatt_table = efficeon_create_gatt_table;
	d.free_gatt_table = efficeon_free_gatt_table;
	d.insert_memory = efficeon_insert_memory;
	d.remove_memory = efficeon_remove_memory;
	return d;
}

const pci_device_id agp_efficeon_pci_table[] = {
	{0x1279, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_BRIDGE_HOST << 8, ~0u, 0},
	{0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

const agp_bridge_driver efficeon_driver = efficeon_table();

int agp_efficeon_probe(pci_dev *pdev, const pci_device_id *)
{
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	if (!cap_ptr)
		return -ENODEV;
	if (pdev->device != 0x0060) {
		printk(KERN_ERR "agpgart: Unsupported Efficeon chipset (device id: %04x)\n", pdev->device);
		return -ENODEV;
	}
	printk(KERN_INFO "agpgart: Detected Transmeta Efficeon TM8000 series chipset\n");
	agp_bridge_data *bridge = agp_bridge_for(pdev, &efficeon_driver, cap_ptr);
	if (!bridge)
		return -ENOMEM;
	resource *r = &pdev->resource[0];
	if (!r->start && r->end && pci_assign_resource(pdev, 0)) {
		printk(KERN_ERR "agpgart: could not assign resource 0\n");
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	if (pci_enable_device(pdev)) {
		printk(KERN_ERR "agpgart: Unable to Enable PCI device\n");
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

int agp_efficeon_resume(pci_dev *)
{
	printk(KERN_DEBUG "agpgart: agp_efficeon_resume()\n");
	return efficeon_configure();
}

pci_driver agp_efficeon_pci_driver = {
	.node = {}, .name = "agpgart-efficeon", .id_table = agp_efficeon_pci_table,
	.probe = agp_efficeon_probe, .remove = agp_remove_pci_bridge, .suspend = nullptr,
	.suspend_late = nullptr, .resume_early = nullptr, .resume = agp_efficeon_resume,
	.shutdown = nullptr, .err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_efficeon_init(void)
{
	return agp_register_pci_driver(&agp_efficeon_pci_driver);
}
device_initcall(agp_efficeon_init);
}
