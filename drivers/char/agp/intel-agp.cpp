// Intel host bridges: the probe finds the chipset's row, decides between the bridge's own
// AGP port and an integrated graphics function behind it, and registers the bridge with the
// matching operation table; the classic AGP ports' tables live here.
#include <asm/cacheflush.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/string.h>

#include "intel-agp.h"

extern "C" {
intel_private _intel_private;
}

namespace {

const aper_size_info_16 intel_generic_sizes[7] = {{256, 65536, 6, 0x00}, {128, 32768, 5, 0x20},
	{64, 16384, 4, 0x30}, {32, 8192, 3, 0x38}, {16, 4096, 2, 0x3c}, {8, 2048, 1, 0x3e},
	{4, 1024, 0, 0x3f}};
const aper_size_info_8 intel_8xx_sizes[7] = {{256, 65536, 6, 0x00}, {128, 32768, 5, 0x20},
	{64, 16384, 4, 0x30}, {32, 8192, 3, 0x38}, {16, 4096, 2, 0x3c}, {8, 2048, 1, 0x3e},
	{4, 1024, 0, 0x3f}};
const aper_size_info_8 intel_830mp_sizes[4] = {{256, 65536, 6, 0x00}, {128, 32768, 5, 0x20},
	{64, 16384, 4, 0x30}, {32, 8192, 3, 0x38}};
const aper_size_info_8 intel_815_sizes[2] = {{64, 16384, 4, 0x00}, {32, 8192, 3, 0x08}};
const gatt_mask intel_generic_masks[1] = {{0x00000017, 0}};

pci_dev *bridge_dev() { return agp_bridge->dev; }

u8 read8(int where)
{
	u8 v;
	pci_read_config_byte(bridge_dev(), where, &v);
	return v;
}
u16 read16(int where)
{
	u16 v;
	pci_read_config_word(bridge_dev(), where, &v);
	return v;
}
u32 read32(int where)
{
	u32 v;
	pci_read_config_dword(bridge_dev(), where, &v);
	return v;
}

const aper_size_info_8 *size8() { return agp_size<aper_size_info_8>(agp_bridge->current_size); }

int intel_fetch_size(void) { return agp_fetch_size_by_code(read16(INTEL_APSIZE)); }
int intel_8xx_fetch_size(void) { return agp_fetch_size_by_code(read8(INTEL_APSIZE)); }
int intel_815_fetch_size(void) { return agp_fetch_size_by_code(read8(INTEL_APSIZE) & (1 << 3)); }

void intel_tlbflush(agp_memory *)
{
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0x2200);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0x2280);
}

void intel_8xx_tlbflush(agp_memory *)
{
	u32 temp = read32(INTEL_AGPCTRL);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, temp & ~(1u << 7));
	temp = read32(INTEL_AGPCTRL);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, temp | (1u << 7));
}

void intel_820_tlbflush(agp_memory *) {}

void intel_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_16>(agp_bridge->previous_size);
	pci_write_config_word(bridge_dev(), INTEL_NBXCFG, (u16)(read16(INTEL_NBXCFG) & ~(1 << 9)));
	pci_write_config_word(bridge_dev(), INTEL_APSIZE, previous->size_value);
}

void intel_8xx_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_8>(agp_bridge->previous_size);
	pci_write_config_word(bridge_dev(), INTEL_NBXCFG, (u16)(read16(INTEL_NBXCFG) & ~(1 << 9)));
	pci_write_config_byte(bridge_dev(), INTEL_APSIZE, previous->size_value);
}

void intel_820_cleanup(void)
{
	auto *previous = agp_size<aper_size_info_8>(agp_bridge->previous_size);
	pci_write_config_byte(bridge_dev(), INTEL_I820_RDCR, (u8)(read8(INTEL_I820_RDCR) & ~(1 << 1)));
	pci_write_config_byte(bridge_dev(), INTEL_APSIZE, previous->size_value);
}

void intel_read_aperture_base(void) { agp_bridge->gart_bus_addr = read32(INTEL_APBASE) & ~0xfUL; }

int intel_configure(void)
{
	auto *current_size = agp_size<aper_size_info_16>(agp_bridge->current_size);
	pci_write_config_word(bridge_dev(), INTEL_APSIZE, current_size->size_value);
	intel_read_aperture_base();
	pci_write_config_dword(bridge_dev(), INTEL_ATTBASE, (u32)agp_bridge->gatt_bus_addr);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0x2280);
	u16 nbx = read16(INTEL_NBXCFG);
	pci_write_config_word(bridge_dev(), INTEL_NBXCFG, (u16)((nbx & ~(1 << 10)) | (1 << 9)));
	pci_write_config_byte(bridge_dev(), INTEL_ERRSTS, 7);
	return 0;
}

int intel_815_configure(void)
{
	if (agp_bridge->gatt_bus_addr & ~0x1fffffffUL) {
		dev_emerg(&bridge_dev()->dev, "gatt bus addr too high");
		return -EINVAL;
	}
	pci_write_config_byte(bridge_dev(), INTEL_APSIZE, size8()->size_value);
	intel_read_aperture_base();
	u32 addr = read32(INTEL_ATTBASE) & 0xe0000000u;
	pci_write_config_dword(bridge_dev(), INTEL_ATTBASE, addr | (u32)agp_bridge->gatt_bus_addr);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0);
	pci_write_config_byte(bridge_dev(), INTEL_I820_RDCR, (u8)(read8(INTEL_I820_RDCR) | (1 << 1)));
	return 0;
}

// The common start of the 8xx configures: size code, aperture base, table base, control 0.
void intel_8xx_common(void)
{
	pci_write_config_byte(bridge_dev(), INTEL_APSIZE, size8()->size_value);
	intel_read_aperture_base();
	pci_write_config_dword(bridge_dev(), INTEL_ATTBASE, (u32)agp_bridge->gatt_bus_addr);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0);
}

void intel_set_mchcfg_agp(void)
{
	pci_write_config_word(bridge_dev(), INTEL_NBXCFG, (u16)(read16(INTEL_NBXCFG) | (1 << 9)));
}

int intel_820_configure(void)
{
	intel_8xx_common();
	pci_write_config_byte(bridge_dev(), INTEL_I820_RDCR, (u8)(read8(INTEL_I820_RDCR) | (1 << 1)));
	pci_write_config_byte(bridge_dev(), INTEL_I820_ERRSTS, 0x1c);
	return 0;
}

int intel_830mp_configure(void)
{
	intel_8xx_common();
	intel_set_mchcfg_agp();
	pci_write_config_word(bridge_dev(), INTEL_ERRSTS, 0x1c);
	return 0;
}

int intel_840_configure(void)
{
	intel_8xx_common();
	intel_set_mchcfg_agp();
	pci_write_config_word(bridge_dev(), INTEL_I840_ERRSTS, 0xc000);
	return 0;
}

int intel_850_configure(void)
{
	intel_8xx_common();
	intel_set_mchcfg_agp();
	pci_write_config_word(bridge_dev(), INTEL_I850_ERRSTS, 0x001c);
	return 0;
}

int intel_860_configure(void)
{
	intel_8xx_common();
	intel_set_mchcfg_agp();
	pci_write_config_word(bridge_dev(), INTEL_I860_ERRSTS, 0xf700);
	return 0;
}

int intel_7505_configure(void)
{
	intel_8xx_common();
	intel_set_mchcfg_agp();
	return 0;
}

int intel_845_configure(void)
{
	pci_write_config_byte(bridge_dev(), INTEL_APSIZE, size8()->size_value);
	if (agp_bridge->apbase_config != 0) {
		pci_write_config_dword(bridge_dev(), INTEL_APBASE, agp_bridge->apbase_config);
	} else {
		u32 temp = read32(INTEL_APBASE);
		agp_bridge->gart_bus_addr = temp & ~0xfUL;
		agp_bridge->apbase_config = temp;
	}
	pci_write_config_dword(bridge_dev(), INTEL_ATTBASE, (u32)agp_bridge->gatt_bus_addr);
	pci_write_config_dword(bridge_dev(), INTEL_AGPCTRL, 0);
	pci_write_config_byte(bridge_dev(), INTEL_I845_AGPM, (u8)(read8(INTEL_I845_AGPM) | (1 << 1)));
	pci_write_config_word(bridge_dev(), INTEL_I845_ERRSTS, 0x001c);
	intel_i830_setup_flush();
	return 0;
}

// An AGP-port table: the generic backend operations with the chipset's own size, set-up
// and flush operations.
constexpr agp_bridge_driver intel_port_table(const void *sizes, int num_sizes, aper_size_type type,
	int (*fetch)(void), int (*configure)(void), void (*cleanup)(void),
	void (*tlb_flush)(agp_memory *), void (*chipset_flush)(agp_bridge_data *))
{
	return agp_single_table(sizes, num_sizes, type, intel_generic_masks, fetch, configure, cleanup,
				tlb_flush, chipset_flush);
}

#define INTEL_8XX_TABLE(sizes, fetch, conf, clean, flush, chipflush) \
	intel_port_table(sizes, ARRAY_SIZE(sizes), U8_APER_SIZE, fetch, conf, clean, flush, chipflush)

}  // namespace

extern "C" {

const agp_bridge_driver intel_generic_driver = intel_port_table(intel_generic_sizes, 7,
	U16_APER_SIZE, intel_fetch_size, intel_configure, intel_cleanup, intel_tlbflush, nullptr);
const agp_bridge_driver intel_815_driver = INTEL_8XX_TABLE(intel_815_sizes, intel_815_fetch_size,
	intel_815_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);
const agp_bridge_driver intel_820_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_820_configure, intel_820_cleanup, intel_820_tlbflush, nullptr);
const agp_bridge_driver intel_830mp_driver = INTEL_8XX_TABLE(intel_830mp_sizes, intel_8xx_fetch_size,
	intel_830mp_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);
const agp_bridge_driver intel_840_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_840_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);
const agp_bridge_driver intel_845_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_845_configure, intel_8xx_cleanup, intel_8xx_tlbflush, intel_i830_chipset_flush);
const agp_bridge_driver intel_850_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_850_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);
const agp_bridge_driver intel_860_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_860_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);
const agp_bridge_driver intel_7505_driver = INTEL_8XX_TABLE(intel_8xx_sizes, intel_8xx_fetch_size,
	intel_7505_configure, intel_8xx_cleanup, intel_8xx_tlbflush, nullptr);

void intel_i830_setup_flush(void)
{
	if (_intel_private.i8xx_page)
		return;
	_intel_private.i8xx_page = alloc_page(GFP_KERNEL | GFP_ZERO | GFP_DMA32);
	if (!_intel_private.i8xx_page)
		return;
	_intel_private.i8xx_flush_page = kmap(_intel_private.i8xx_page);
	if (!_intel_private.i8xx_flush_page) {
		__free_page(_intel_private.i8xx_page);
		_intel_private.i8xx_page = nullptr;
	}
}

void intel_i830_chipset_flush(agp_bridge_data *)
{
	void *pg = _intel_private.i8xx_flush_page;
	if (!pg)
		return;
	memset(pg, 0, 1024);
	if (cpu_has_clflush)
		clflush_cache_range(pg, 1024);
	else if (wbinvd_on_all_cpus() != 0)
		printk(KERN_ERR "Timed out waiting for cache flush.\n");
}

}  // extern "C"
