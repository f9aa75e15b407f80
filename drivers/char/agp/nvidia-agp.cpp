// NVIDIA nForce and nForce2: the generic one-level table reached through eight directories
// in a secondary function, the aperture also set in the processor's I/O range registers, and
// a translation-cache flush that reads the aperture back.
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/system.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>

#include "bridges.h"

extern "C" {
// Drives the aperture of these chipsets through three helper PCI functions kept in
// _nvidia_private, which the probe fills before the bridge is registered. Configuring programs the
// aperture into those functions and the processor, points the eight directories at the table, and
// records the entry count, page offset and mapping that insertion, removal and flushing rely on.
// These therefore work only between nvidia_configure and nvidia_cleanup. As this state is global,
// it describes one bridge at a time.
nvidia_private _nvidia_private;
}

namespace {

#define NVIDIA_0_APSIZE 0x80
#define NVIDIA_1_WBC 0xf0
#define NVIDIA_2_GARTCTRL 0xd0
#define NVIDIA_2_APBASE 0xd8
#define NVIDIA_2_APLIMIT 0xdc
#define NVIDIA_2_ATTBASE(i) (0xe0 + (i) * 4)
#define NVIDIA_3_APBASE 0x50
#define NVIDIA_3_APLIMIT 0x54
#define AMD_K7_NUM_IORR 2
#define IORR_BASE0 0xc0010016
#define IORR_MASK0 0xc0010017
#define SYSCFG 0xc0010010
#define FLUSH_PAGES 33

// Each row gives megabytes, table entries, page order of the table and register code. An entry
// maps 4 KiB, so 512 MB needs 131072. The 32 MB row still lists the 16384 entries of a full 64 MB
// table; nvidia_configure halves that.
const aper_size_info_8 nvidia_generic_sizes[5] = {{512, 131072, 7, 0}, {256, 65536, 6, 8},
	{128, 32768, 5, 12}, {64, 16384, 4, 14}, {32, 16384, 4, 15}};
const gatt_mask nvidia_generic_masks[1] = {{1, 0}};

nvidia_private &priv() { return _nvidia_private; }
pci_dev *dev() { return agp_bridge->dev; }
u32 read32(pci_dev *d, int where)
{
	u32 v;
	pci_read_config_dword(d, where, &v);
	return v;
}

int nvidia_fetch_size(void)
{
	u8 size_value;
	pci_read_config_byte(dev(), NVIDIA_0_APSIZE, &size_value);
	// Only the low four bits are the size code; 12, for example, is the 128 MB row.
	return agp_fetch_size_by_code(size_value & 0x0f);
}

// The processor's I/O range registers cover the aperture: the pair already at its base, else
// the last free pair.
int nvidia_init_iorr(u32 base, u32 size)
{
	// Starting at the number of pairs means that no free pair has been seen yet.
	int iorr_addr, free_iorr_addr = AMD_K7_NUM_IORR;
	u32 base_hi, base_lo, mask_hi, mask_lo;
	for (iorr_addr = 0; iorr_addr < AMD_K7_NUM_IORR; iorr_addr++) {
		rdmsr(IORR_BASE0 + 2 * iorr_addr, base_lo, base_hi);
		// Reusing a pair that already has this base lets cleanup call this function again with the
		// previous size and rewrite the same pair, not use up a second one.
		if ((base_lo & 0xfffff000) == (base & 0xfffff000))
			break;
		rdmsr(IORR_MASK0 + 2 * iorr_addr, mask_lo, mask_hi);
		// Bit 11 marks a pair as in use; the mask written below sets it.
		if ((mask_lo & 0x00000800) == 0)
			free_iorr_addr = iorr_addr;
	}
	if (iorr_addr >= AMD_K7_NUM_IORR) {
		iorr_addr = free_iorr_addr;
		if (iorr_addr >= AMD_K7_NUM_IORR)
			return -EINVAL;
	}
	base_hi = 0x0;
	base_lo = (base & ~0xfff) | 0x18;
	mask_hi = 0xf;
	// For a size that is a power of two, this keeps the address bits above the aperture: 64 MB,
	// 0x04000000, gives 0xfc000000, and 0xfc000800 with the in-use bit.
	mask_lo = ((~(size - 1)) & 0xfffff000) | 0x800;
	wrmsr(IORR_BASE0 + 2 * iorr_addr, base_lo, base_hi);
	wrmsr(IORR_MASK0 + 2 * iorr_addr, mask_lo, mask_hi);
	u32 sys_lo, sys_hi;
	rdmsr(SYSCFG, sys_lo, sys_hi);
	sys_lo |= 0x00100000;
	wrmsr(SYSCFG, sys_lo, sys_hi);
	return 0;
}

int nvidia_configure(void)
{
	auto *cur = agp_size<aper_size_info_8>(agp_bridge->current_size);
	pci_write_config_byte(dev(), NVIDIA_0_APSIZE, cur->size_value);
	u32 apbase = read32(dev(), 0x10) & 0xfffffff0;
	agp_bridge->gart_bus_addr = apbase;
	// The limit is the last byte inside the aperture: 64 MB at 0xe0000000 ends at 0xe3ffffff.
	u32 aplimit = apbase + ((u32)cur->size << 20) - 1;
	pci_write_config_dword(priv().dev_2, NVIDIA_2_APBASE, apbase);
	pci_write_config_dword(priv().dev_2, NVIDIA_2_APLIMIT, aplimit);
	pci_write_config_dword(priv().dev_3, NVIDIA_3_APBASE, apbase);
	pci_write_config_dword(priv().dev_3, NVIDIA_3_APLIMIT, aplimit);
	int err = nvidia_init_iorr(apbase, (u32)cur->size << 20);
	if (err)
		return err;

	// One directory covers 64 MB, that is 16384 entries of 4 bytes, or 64 KiB of table. 512 MB
	// needs eight, 128 MB two, and 32 MB comes out as 0 and is handled below.
	int num_dirs = cur->size / 64;
	priv().num_active_entries = cur->num_entries;
	priv().pg_offset = 0;
	if (num_dirs == 0) {
		num_dirs = 1;
		// A 32 MB aperture uses half of one directory, so 16384 entries become 8192.
		priv().num_active_entries /= (64 / cur->size);
		// Finds which half of the 64 MB block the aperture lies in. A base of 0xe2000000 leaves
		// 0x02000000, which is page 8192; 0xe0000000 leaves 0.
		priv().pg_offset = (int)((apbase & (64 * 1024 * 1024 - 1) & ~(((u32)cur->size << 20) - 1)) / PAGE_SIZE);
	}
	// All eight registers are filled, repeating the directories when there are fewer. With two,
	// the table offsets alternate between 0 and 64 KiB.
	for (int i = 0; i < 8; i++)
		pci_write_config_dword(priv().dev_2, NVIDIA_2_ATTBASE(i),
				       ((u32)agp_bridge->gatt_bus_addr + (i % num_dirs) * 64 * 1024) | 1);
	pci_write_config_dword(priv().dev_2, NVIDIA_2_GARTCTRL, read32(priv().dev_2, NVIDIA_2_GARTCTRL) | 0x11);
	pci_write_config_dword(dev(), NVIDIA_0_APSIZE, read32(dev(), NVIDIA_0_APSIZE) | 0x100);
	// This mapping exists for nvidia_tlbflush, which reads one word from each of its pages.
	priv().aperture = static_cast<volatile u32 *>(ioremap_nocache(apbase, FLUSH_PAGES * PAGE_SIZE));
	return priv().aperture ? 0 : -ENOMEM;
}

void nvidia_cleanup(void)
{
	// The enable bits set by nvidia_configure are cleared before the mapping goes away and the old
	// size is restored.
	pci_write_config_dword(dev(), NVIDIA_0_APSIZE, read32(dev(), NVIDIA_0_APSIZE) & ~0x100u);
	pci_write_config_dword(priv().dev_2, NVIDIA_2_GARTCTRL, read32(priv().dev_2, NVIDIA_2_GARTCTRL) & ~0x11u);
	if (priv().aperture)
		iounmap((void *)priv().aperture);
	priv().aperture = nullptr;
	auto *previous = agp_size<aper_size_info_8>(agp_bridge->previous_size);
	pci_write_config_byte(dev(), NVIDIA_0_APSIZE, previous->size_value);
	nvidia_init_iorr(agp_bridge->gart_bus_addr, (u32)previous->size << 20);
}

// Needs the mapping made by nvidia_configure, as the reads below go straight through it.
void nvidia_tlbflush(agp_memory *)
{
	if (priv().wbc_mask) {
		pci_write_config_dword(priv().dev_1, NVIDIA_1_WBC,
				       read32(priv().dev_1, NVIDIA_1_WBC) | priv().wbc_mask);
		unsigned long end = jiffies + 3 * HZ;
		// The bits are set to start the operation, then polled until they read back as zero.
		while (read32(priv().dev_1, NVIDIA_1_WBC) & priv().wbc_mask) {
			if (time_before_eq(end, jiffies))
				printk(KERN_ERR "agpgart: TLB flush took more than 3 seconds.\n");
			cpu_relax();
		}
	}
	// The index steps 1024 words, one page, at a time. The pointer is volatile, so the compiler
	// cannot drop reads whose results are unused.
	for (int pass = 0; pass < 2; pass++)
		for (int i = 0; i < FLUSH_PAGES; i++)
			(void)priv().aperture[i * PAGE_SIZE / sizeof(u32)];
}

int nvidia_usable_entries(void)
{
	// Reserved aperture memory is taken off the count, and the result is held at zero if the
	// reservation is larger.
	int entries = priv().num_active_entries - agp_memory_reserved / (int)PAGE_SIZE;
	return entries < 0 ? 0 : entries;
}

int nvidia_insert_memory(agp_memory *mem, long pg_start, int type)
{
	int mask_type = agp_generic_type_to_mask_type(mem->bridge, type);
	if (mask_type != 0 || (u32)type != mem->type)
		return -EINVAL;
	if (mem->page_count == 0)
		return 0;
	// The sign is tested first, because a negative start cast to size_t would wrap to a huge
	// number. With 8192 usable entries, 2 pages fit at 8190 but not at 8191.
	if (pg_start < 0 || (size_t)pg_start + mem->page_count > (size_t)nvidia_usable_entries())
		return -EINVAL;
	u32 *table = agp_bridge->gatt_table + priv().pg_offset;
	// The whole range is checked before anything is written, so a busy slot leaves the table
	// unchanged. An entry counts as free if it is zero or points to the scratch page.
	for (size_t j = 0; j < mem->page_count; j++) {
		u32 entry = table[pg_start + j];
		if (entry != 0 && entry != agp_bridge->scratch_page)
			return -EBUSY;
	}
	// The caches are flushed once per memory object, before the table first points at its pages;
	// the flag spares later insertions.
	if (!mem->is_flushed) {
		global_cache_flush();
		mem->is_flushed = true;
	}
	for (size_t i = 0; i < mem->page_count; i++)
		table[pg_start + i] = (u32)agp_bridge->driver->mask_memory(
			agp_bridge, agp_page_to_phys(mem->pages[i]), mask_type);
	(void)*(volatile u32 *)&table[pg_start + mem->page_count - 1];
	// The last entry has just been read back through a volatile pointer, so the table writes come
	// ahead of the flush.
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

int nvidia_remove_memory(agp_memory *mem, long pg_start, int type)
{
	int mask_type = agp_generic_type_to_mask_type(mem->bridge, type);
	if (mask_type != 0 || (u32)type != mem->type)
		return -EINVAL;
	if (mem->page_count == 0)
		return 0;
	u32 *table = agp_bridge->gatt_table + priv().pg_offset;
	// Removed slots point at the scratch page, which nvidia_insert_memory accepts as free.
	for (size_t i = 0; i < mem->page_count; i++)
		table[pg_start + i] = (u32)agp_bridge->scratch_page;
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

constexpr agp_bridge_driver nvidia_table()
{
	agp_bridge_driver d = agp_single_table(nvidia_generic_sizes, 5, U8_APER_SIZE, nvidia_generic_masks,
					       nvidia_fetch_size, nvidia_configure, nvidia_cleanup,
					       nvidia_tlbflush);
	// The generic handlers are replaced because entries here are shifted by pg_offset and limited
	// to the active count.
	d.insert_memory = nvidia_insert_memory;
	d.remove_memory = nvidia_remove_memory;
	return d;
}

#define NVIDIA_ID(x) AGP_HOST_BRIDGE(0x10de, (x))
const pci_device_id agp_nvidia_pci_table[] = {NVIDIA_ID(0x01a4), NVIDIA_ID(0x01e0), {0, 0, 0, 0, 0, 0, 0}};

}  // namespace

extern "C" {

const agp_bridge_driver nvidia_driver = nvidia_table();

int agp_nvidia_probe(pci_dev *pdev, const pci_device_id *)
{
	unsigned int bus = pdev->bus->number;
	// The helpers are on the host bridge's own bus: functions 1 and 2 of device 0, and function 0
	// of device 30. All three are required, and a partial find is released.
	priv().dev_1 = pci_get_bus_and_slot(bus, PCI_DEVFN(0, 1));
	priv().dev_2 = pci_get_bus_and_slot(bus, PCI_DEVFN(0, 2));
	priv().dev_3 = pci_get_bus_and_slot(bus, PCI_DEVFN(30, 0));
	if (!priv().dev_1 || !priv().dev_2 || !priv().dev_3) {
		printk(KERN_INFO "agpgart: Detected an NVIDIA nForce/nForce2 chipset, but could not "
				 "find the secondary devices.\n");
		nvidia_release_functions();
		return -ENODEV;
	}
	switch (pdev->device) {
	case 0x01a4:
		printk(KERN_INFO "agpgart: Detected NVIDIA nForce chipset\n");
		// The mask differs by chipset; nvidia_tlbflush sets and polls these bits.
		priv().wbc_mask = 0x00010000;
		break;
	case 0x01e0:
		printk(KERN_INFO "agpgart: Detected NVIDIA nForce2 chipset\n");
		priv().wbc_mask = 0x80000000;
		break;
	default:
		printk(KERN_ERR "agpgart: Unsupported NVIDIA chipset (device id: %04x)\n", pdev->device);
		nvidia_release_functions();
		return -ENODEV;
	}
	int cap_ptr = pci_find_capability(pdev, PCI_CAP_ID_AGP);
	agp_bridge_data *bridge = cap_ptr ? agp_bridge_for(pdev, &nvidia_driver, cap_ptr) : nullptr;
	if (!bridge) {
		nvidia_release_functions();
		// A missing capability and a failed bridge allocation share the cleanup but return
		// different errors.
		return cap_ptr ? -ENOMEM : -ENODEV;
	}
	dev_set_drvdata(&pdev->dev, bridge);
	return agp_add_bridge(bridge);
}

void nvidia_release_functions(void)
{
	pci_dev_put(priv().dev_1);
	pci_dev_put(priv().dev_2);
	pci_dev_put(priv().dev_3);
	// Cleared so that no stale pointer remains once the references are gone.
	priv().dev_1 = priv().dev_2 = priv().dev_3 = nullptr;
}

int agp_nvidia_suspend(pci_dev *pdev, pm_message_t)
{
	return agp_pci_suspend(pdev, PCI_D3hot);
}

pci_driver agp_nvidia_pci_driver = {
	.node = {}, .name = "agpgart-nvidia", .id_table = agp_nvidia_pci_table,
	.probe = agp_nvidia_probe, .remove = agp_remove_pci_bridge, .suspend = agp_nvidia_suspend,
	.suspend_late = nullptr, .resume_early = nullptr, .resume = agp_pci_resume,
	.shutdown = nullptr, .err_handler = nullptr, .driver = {}, .dynids = {},
};

}  // extern "C"

namespace {
int agp_nvidia_init(void)
{
	return agp_register_pci_driver(&agp_nvidia_pci_driver);
}
device_initcall(agp_nvidia_init);
}
