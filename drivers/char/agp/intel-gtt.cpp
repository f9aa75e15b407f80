// Intel integrated graphics: the translation table belongs to the graphics function (in its
// registers on the i810 and 830, in a window of its own from the 915 on), its first entries
// cover the memory the firmware stole for graphics, and writes reach the chipset through a
// flush page.
#include <asm/cacheflush.h>
#include <asm/e820.h>
#include <asm/io.h>
#include <quorv/device.h>
#include <quorv/dma-mapping.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#include "intel-agp.h"

namespace {

// These memory types double as indexes into intel_i810_masks once a to-mask hook has passed them
// through, so their values and the order of that array must change together.
#define AGP_DCACHE_MEMORY 1
#define AGP_PHYS_MEMORY 2
#define INTEL_AGP_CACHED_MEMORY 3

#define I810_GMADDR 0x10
#define I810_MMADDR 0x14
#define I810_PTE_BASE 0x10000
#define I810_PGETBL_CTL 0x2020
#define I810_PGETBL_ENABLED 0x00000001
#define I810_DRAM_CTL 0x3000
#define I810_DRAM_ROW_0_SDRAM 0x00000001
#define I810_SMRAM_MISCC 0x70
#define I810_GFX_MEM_WIN_SIZE 0x00010000
#define I810_GMS 0x000000c0
#define I830_GMCH_CTRL 0x52
#define I830_GMCH_ENABLED 0x4
#define I830_GMCH_MEM_64M 0x1
#define I830_RDRAM_CHANNEL_TYPE 0x03010
#define I915_GMADDR 0x18
#define I915_MMADDR 0x10
#define I915_PTEADDR 0x1c
#define I915_IFPADDR 0x60
#define I965_IFPADDR 0x70
// One mapping covers both the registers and the table at I810_PTE_BASE: the largest size the 830
// code selects has 32768 entries, 128 KB starting at 64 KB, which ends at 192 KB.
#define MMIO_SIZE (512 * 1024)
#define KB(x) ((x) * 1024)
#define MB(x) (KB(KB(x)))

// The first two numbers are the aperture in megabytes and its count of 4 KB entries, so 64 MB
// gives 16384.
const aper_size_info_fixed intel_i810_sizes[2] = {{64, 16384, 4}, {32, 8192, 4}};
// The order matters: the 830 code picks index 0 or 1 directly, while the later families search by
// size.
const aper_size_info_fixed intel_i830_sizes[4] = {
	{128, 32768, 5}, {64, 16384, 5}, {256, 65536, 6}, {512, 131072, 7}};
const gatt_mask intel_i810_masks[4] = {
	{0x1, 0}, {0x3, AGP_DCACHE_MEMORY}, {0x1, 0}, {0x7, INTEL_AGP_CACHED_MEMORY}};

// A single global record holds the mappings, so everything below assumes one graphics function and
// one active bridge.
intel_private &priv() { return _intel_private; }
pci_dev *gfx() { return priv().pcidev; }
unsigned int host_id() { return agp_bridge->dev->device; }

// Takes a braced list directly, with N deduced from its length, so adding an ID needs no count to
// be kept in step.
template <size_t N> bool one_of(unsigned int id, const unsigned int (&ids)[N])
{
	for (unsigned int i : ids)
		if (i == id)
			return true;
	return false;
}
bool is_i915() { return one_of(host_id(), {0x2580, 0x2588, 0x2590, 0x2770, 0x27a0, 0x27ac}); }
bool is_i965() { return one_of(host_id(), {0x2970, 0x2980, 0x2990, 0x29a0, 0x2a00, 0x2a10}); }
bool is_igd() { return one_of(host_id(), {0xa000, 0xa010}); }
// Includes the is_igd IDs, so code that treats those differently has to test is_igd first, as
// stolen_reserved_kb does.
bool is_g33() { return one_of(host_id(), {0x29b0, 0x29c0, 0x29d0}) || is_igd(); }
bool is_g4x()
{
	return one_of(host_id(), {0x2a40, 0x2e00, 0x2e10, 0x2e20, 0x2e30, 0x2e40, 0x2e90, 0x0040,
				  0x0044, 0x0062, 0x006a});
}

// Needs map_registers to have succeeded; there is no check for a null mapping here or in
// mmio_write.
u32 mmio_read(unsigned int reg) { return *(volatile u32 *)(priv().registers + reg); }
void mmio_write(unsigned int reg, u32 v) { *(volatile u32 *)(priv().registers + reg) = v; }
u32 gfx_cfg32(int where)
{
	u32 v;
	pci_read_config_dword(gfx(), where, &v);
	return v;
}
u16 host_cfg16(int where)
{
	u16 v;
	pci_read_config_word(agp_bridge->dev, where, &v);
	return v;
}

// The cast holds because set_fixed_size is what stores current_size here, and gmch_table marks
// each table FIXED_APER_SIZE.
const aper_size_info_fixed *current_fixed()
{
	return agp_size<aper_size_info_fixed>(agp_bridge->current_size);
}

// Records the chosen entry as both current and previous size and returns its megabytes, which the
// fetch_size hooks pass on as their result.
int set_fixed_size(const aper_size_info_fixed *sizes, int idx)
{
	agp_bridge->previous_size = agp_bridge->current_size = sizes + idx;
	agp_bridge->aperture_size_idx = idx;
	return sizes[idx].size;
}

// The reserved size at the top of stolen memory, in KB.
int stolen_reserved_kb(int aperture_mb)
{
	// This test comes before the is_g33 one, which also matches the is_igd hosts and would give
	// them a table-sized reservation.
	if (is_g4x() || is_igd())
		return 4;
	if (is_i965()) {
		// The size is read from a mapped register here, so on these hosts the registers must be
		// mapped before stolen memory is sized.
		switch (mmio_read(I810_PGETBL_CTL) & 0xe) {
		case 0x0:
			return 512 + 4;
		case 0x2:
			return 256 + 4;
		case 0x4:
			return 128 + 4;
		case 0x6:
			return 1024 + 4;
		case 0x8:
			return 2048 + 4;
		case 0xa:
			return 1536 + 4;
		}
		dev_info(&gfx()->dev, "unknown page table size, assuming 512KB\n");
		return 512 + 4;
	}
	if (is_g33()) {
		u16 gmch_ctrl = host_cfg16(I830_GMCH_CTRL);
		switch (gmch_ctrl & 0x300) {
		case 0x100:
			return 1024 + 4;
		case 0x200:
			return 2048 + 4;
		}
		dev_info(&agp_bridge->dev->dev, "unknown page table size 0x%x, assuming 512KB\n",
			 gmch_ctrl & 0x300);
		return 512 + 4;
	}
	// The table takes 4 bytes for each 4 KB page, which is 1 KB per megabyte of aperture, so the
	// megabyte count serves as kilobytes. A 128 MB aperture gives 128 + 4 = 132 KB.
	return aperture_mb + 4;
}

// The stolen amount for a size code of the newer families, in bytes; 0 for none.
long stolen_bytes(unsigned int code)
{
	const long common[] = {0, MB(1), MB(4), MB(8), MB(16), MB(32)};
	if (code >= 1 && code <= 5)
		return common[code];
	bool newer = is_i915() || is_i965() || is_g33() || is_g4x();
	if (code == 6 && newer)
		return MB(48);
	if (code == 7 && newer)
		return MB(64);
	bool g33_up = is_i965() || is_g33() || is_g4x();
	if (code == 8 && g33_up)
		return MB(128);
	if (code == 9 && g33_up)
		return MB(256);
	bool i965_up = is_i965() || is_g4x();
	const long large[] = {MB(96), MB(160), MB(224), MB(352)};
	if (code >= 10 && code <= 13 && i965_up)
		return large[code - 10];
	return 0;
}

// Works out how many leading table entries already cover stolen memory and stores it in
// gtt_entries. Insertion, removal and the scratch fill all stay at or above that index. The
// fetch_size call also sets the bridge's current size as a side effect.
void intel_i830_init_gtt_entries(void)
{
	int aperture_mb = agp_bridge->driver->fetch_size();
	long reserved = KB(stolen_reserved_kb(aperture_mb));
	u16 gmch_ctrl = host_cfg16(I830_GMCH_CTRL);
	long size = 0;
	bool local = false;

	// These two hosts use a three-bit size code with its own meanings; the others use four bits
	// decoded by stolen_bytes.
	if (host_id() == 0x3575 || host_id() == 0x2560) {
		switch ((gmch_ctrl >> 4) & 0x7) {
		case 1: {
			u8 rdct = *(volatile u8 *)(priv().registers + I830_RDRAM_CHANNEL_TYPE);
			const long per_channel[] = {0, MB(16), MB(32), MB(64)};
			// Bit 5 selects one or two channels and bits 3-4 the amount for each. A value of 0x30
			// gives 2 x 32 MB = 64 MB. Nothing is reserved out of this local memory.
			size = (((rdct >> 5) & 1) + 1) * per_channel[(rdct >> 3) & 3];
			local = true;
			break;
		}
		case 2:
			size = KB(512) - reserved;
			break;
		case 3:
			size = MB(1) - reserved;
			break;
		case 4:
			// With a 128 MB aperture this is 8192 - 132 = 8060 KB, which becomes 2015 entries
			// below.
			size = MB(8) - reserved;
			break;
		}
	} else {
		long stolen = stolen_bytes((gmch_ctrl >> 4) & 0xf);
		if (stolen)
			size = stolen - reserved;
	}
	// A reservation larger than the stolen amount makes size negative, which is handled like no
	// stolen memory.
	if (size > 0) {
		dev_info(&agp_bridge->dev->dev, "detected %ldK %s memory\n", size / KB(1),
			 local ? "local" : "stolen");
		priv().gtt_entries = (int)(size / KB(4));
	} else {
		dev_info(&agp_bridge->dev->dev, "no pre-allocated video memory detected\n");
		priv().gtt_entries = 0;
	}
}

int map_registers(unsigned long base)
{
	// The mapping is uncached because register accesses must reach the device, in order, and not
	// stay in the CPU cache.
	priv().registers = static_cast<volatile u8 *>(ioremap_nocache(base, MMIO_SIZE));
	return priv().registers ? 0 : -ENOMEM;
}

// Clearing the pointer makes a second call harmless and lets intel_i810_configure see that it has
// to map again.
void unmap_registers(void)
{
	if (priv().registers)
		iounmap((void *)priv().registers);
	priv().registers = nullptr;
}

// Adopts the table the firmware set up instead of allocating one. The registers must already be
// mapped, since both the table address and, on some hosts, the stolen size are read from them.
void finish_gtt_table(void)
{
	agp_bridge->gatt_bus_addr = mmio_read(I810_PGETBL_CTL) & 0xfffff000;
	global_cache_flush();
	intel_i830_init_gtt_entries();
	// There is no table in ordinary kernel memory to point at; entries are written through the
	// register window or the gtt mapping.
	agp_bridge->gatt_table = nullptr;
	agp_bridge->gatt_table_real = nullptr;
}

// The read back pushes the posted write out to the device, so the table is enabled before the
// caller goes on to write entries.
void enable_table(void)
{
	mmio_write(I810_PGETBL_CTL, (u32)agp_bridge->gatt_bus_addr | I810_PGETBL_ENABLED);
	(void)mmio_read(I810_PGETBL_CTL);
}

// Points the entries from from up to, but not including, to at the scratch page, so that accesses
// to unbound aperture addresses land in a harmless page. The last entry is read back to flush the
// posted writes; an empty range touches nothing.
void fill_scratch(volatile u32 *table, int from, int to)
{
	for (int i = from; i < to; i++)
		table[i] = (u32)agp_bridge->scratch_page;
	if (to > from)
		(void)table[to - 1];
}

// On the i810 and 830 the entries are written through this window inside the register mapping, so
// the pointer is valid only while the registers are mapped.
volatile u32 *mmio_table() { return (volatile u32 *)(priv().registers + I810_PTE_BASE); }

void intel_tlbflush_none(agp_memory *) {}

// ---- i810 ----

int intel_i810_fetch_size(void)
{
	u32 smram_miscc;
	pci_read_config_dword(agp_bridge->dev, I810_SMRAM_MISCC, &smram_miscc);
	// A zero return tells the caller that there is no usable aperture.
	if ((smram_miscc & I810_GMS) == 0) {
		dev_warn(&agp_bridge->dev->dev, "i810 is disabled\n");
		return 0;
	}
	return set_fixed_size(intel_i810_sizes, (smram_miscc & I810_GFX_MEM_WIN_SIZE) ? 1 : 0);
}

int intel_i810_configure(void)
{
	// The mapping is kept if it exists, so configuring again without a cleanup in between does not
	// map a second time. The mask clears the low 19 bits, which matches the 512 KB size of the
	// mapping.
	if (!priv().registers && map_registers(gfx_cfg32(I810_MMADDR) & 0xfff80000)) {
		dev_err(&gfx()->dev, "can't remap memory\n");
		return -ENOMEM;
	}
	if (mmio_read(I810_DRAM_CTL) & I810_DRAM_ROW_0_SDRAM) {
		dev_info(&gfx()->dev, "detected 4MB dedicated video ram\n");
		// 4 MB divided into 4 KB pages gives 1024 entries; intel_i810_alloc_by_type accepts a
		// dedicated-memory block of exactly this size.
		priv().num_dcache_entries = 1024;
	}
	// The low four bits of a memory base address register are flags, not address, so they are
	// masked off.
	agp_bridge->gart_bus_addr = gfx_cfg32(I810_GMADDR) & ~0xfUL;
	enable_table();
	// Fills the whole table from entry 0, since no stolen range is tracked on the i810.
	fill_scratch(mmio_table(), 0, current_fixed()->num_entries);
	global_cache_flush();
	return 0;
}

void intel_i810_cleanup(void)
{
	// The table is switched off, and the write flushed by the read, while the registers are still
	// mapped; after the unmap there would be no way to reach it.
	mmio_write(I810_PGETBL_CTL, 0);
	(void)mmio_read(I810_PGETBL_CTL);
	unmap_registers();
}

// Writes the block's entries from index pg_start into table with the given mask type.
void write_entries(volatile u32 *table, agp_memory *mem, long pg_start, int mask_type)
{
	for (size_t i = 0; i < mem->page_count; i++)
		table[pg_start + i] = (u32)agp_bridge->driver->mask_memory(
			agp_bridge, agp_page_to_phys(mem->pages[i]), mask_type);
	(void)table[pg_start + mem->page_count - 1];
}

// Flushes CPU caches before a block is first bound, so the device does not read stale memory.
// Blocks already marked as flushed skip this costly step.
void flush_once(agp_memory *mem)
{
	if (!mem->is_flushed)
		global_cache_flush();
}

// Binds a block at pg_start after checking that it fits the aperture and that the requested type
// is the one it was allocated with. An empty block succeeds without touching the table.
int intel_i810_insert_entries(agp_memory *mem, long pg_start, int type)
{
	int ret = -EINVAL;
	if (mem->page_count == 0)
		goto out;
	if (pg_start < 0 || (size_t)pg_start + mem->page_count > (size_t)current_fixed()->num_entries)
		goto out_err;
	if ((u32)type != mem->type)
		goto out_err;
	{
		int mask_type = agp_bridge->driver->agp_type_to_mask_type(agp_bridge, type);
		switch (mask_type) {
		case AGP_DCACHE_MEMORY:
			flush_once(mem);
			// Dedicated memory has no system pages behind it, so each entry is computed from its
			// own table index: entry 16 becomes 0x10000 | 0x3 = 0x10003.
			for (size_t i = (size_t)pg_start; i < (size_t)pg_start + mem->page_count; i++)
				mmio_table()[i] = (u32)((i * 4096) | 0x3);
			(void)mmio_table()[pg_start + mem->page_count - 1];
			break;
		case AGP_PHYS_MEMORY:
		case 0:
			flush_once(mem);
			write_entries(mmio_table(), mem, pg_start, mask_type);
			break;
		default:
			goto out_err;
		}
	}
out:
	ret = 0;
out_err:
	mem->is_flushed = true;
	return ret;
}

// Unbinding means pointing the entries back at the scratch page, not clearing them.
int intel_i810_remove_entries(agp_memory *mem, long pg_start, int)
{
	if (mem->page_count == 0)
		return 0;
	fill_scratch(mmio_table(), (int)pg_start, (int)(pg_start + mem->page_count));
	return 0;
}

// One page from the driver's allocation, or four contiguous pages below 4 GB made uncached.
page *i8xx_alloc_pages(void)
{
	// Order 2 means four contiguous pages. They have to lie below 4 GB because the block's
	// physical address is kept in 32 bits.
	page *pg = alloc_pages(GFP_KERNEL | GFP_DMA32, 2);
	if (!pg)
		return nullptr;
	if (set_pages_uc(pg, 4) < 0) {
		// A failed change may have converted some of the pages, so all four go back to write-back
		// before they are freed.
		set_pages_wb(pg, 4);
		__free_pages(pg, 2);
		return nullptr;
	}
	// This extra reference is dropped by the put_page in i8xx_destroy_pages, and the memory
	// counter raised next is lowered there too.
	get_page(pg);
	__atomic_add_fetch(&agp_bridge->current_memory_agp.counter, 1, __ATOMIC_SEQ_CST);
	return pg;
}

void i8xx_destroy_pages(page *pg)
{
	if (!pg)
		return;
	// Caching is restored before the pages return to the allocator, whose next user would
	// otherwise get uncached memory.
	set_pages_wb(pg, 4);
	put_page(pg);
	__free_pages(pg, 2);
	__atomic_sub_fetch(&agp_bridge->current_memory_agp.counter, 1, __ATOMIC_SEQ_CST);
}

// Builds a block whose physical start address is reported in mem->physical. Just two sizes are
// accepted: one page from the driver's allocator or four contiguous ones. If the block record
// can't be created, the pages go back by the route that matches how they were obtained.
agp_memory *alloc_agpphysmem_i8xx(size_t pg_count, int type)
{
	page *pg;
	if (pg_count == 1)
		pg = agp_bridge->driver->agp_alloc_page(agp_bridge);
	else if (pg_count == 4)
		pg = i8xx_alloc_pages();
	else
		return nullptr;
	if (!pg)
		return nullptr;
	agp_memory *mem = agp_create_memory((int)pg_count);
	if (!mem) {
		if (pg_count == 4)
			i8xx_destroy_pages(pg);
		else {
			// Destroying a page takes two calls, first undoing its mapping and then freeing it;
			// intel_i810_free_by_type uses the same order.
			agp_bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_UNMAP);
			agp_bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_FREE);
		}
		return nullptr;
	}
	for (size_t i = 0; i < pg_count; i++)
		mem->pages[i] = pg + i;
	mem->page_count = pg_count;
	mem->num_scratch_pages = (int)pg_count;
	mem->type = (u32)type;
	mem->physical = (u32)agp_page_to_phys(pg);
	return mem;
}

agp_memory *intel_i810_alloc_by_type(size_t pg_count, int type)
{
	if (type == AGP_DCACHE_MEMORY) {
		// Dedicated memory is handed out as a whole or not at all.
		if (pg_count != (size_t)priv().num_dcache_entries)
			return nullptr;
		agp_memory *mem = agp_create_memory(1);
		if (!mem)
			return nullptr;
		mem->type = AGP_DCACHE_MEMORY;
		mem->page_count = pg_count;
		mem->num_scratch_pages = 0;
		agp_free_page_array(mem);
		return mem;
	}
	if (type == AGP_PHYS_MEMORY)
		return alloc_agpphysmem_i8xx(pg_count, type);
	return nullptr;
}

void intel_i810_free_by_type(agp_memory *curr)
{
	agp_free_key(curr->key);
	if (curr->type == AGP_PHYS_MEMORY) {
		// The page count tells which allocator was used, so it must not change during the block's
		// life. The first page stands for all four, because they were allocated as one unit.
		if (curr->page_count == 4) {
			i8xx_destroy_pages(curr->pages[0]);
		} else {
			agp_bridge->driver->agp_destroy_page(curr->pages[0], AGP_PAGE_DESTROY_UNMAP);
			agp_bridge->driver->agp_destroy_page(curr->pages[0], AGP_PAGE_DESTROY_FREE);
		}
	}
	agp_free_page_array(curr);
	kfree(curr);
}

// ---- i830 ----

int intel_i830_fetch_size(void)
{
	// Hosts other than these two have a fixed 128 MB aperture here; these two choose between 128
	// MB and 64 MB by a control bit.
	if (host_id() != 0x3575 && host_id() != 0x2560)
		return set_fixed_size(intel_i830_sizes, 0);
	return set_fixed_size(intel_i830_sizes, (host_cfg16(I830_GMCH_CTRL) & I830_GMCH_MEM_64M) ? 1 : 0);
}

// Has to run before intel_i830_configure, which uses the register mapping, the table address and
// gtt_entries set up here.
int intel_i830_create_gatt_table(agp_bridge_data *)
{
	if (map_registers(gfx_cfg32(I810_MMADDR) & 0xfff80000))
		return -ENOMEM;
	finish_gtt_table();
	return 0;
}

int intel_i830_configure(void)
{
	agp_bridge->gart_bus_addr = gfx_cfg32(I810_GMADDR) & ~0xfUL;
	pci_write_config_word(agp_bridge->dev, I830_GMCH_CTRL,
			      (u16)(host_cfg16(I830_GMCH_CTRL) | I830_GMCH_ENABLED));
	enable_table();
	// The fill starts after the stolen entries so that the firmware's mappings of that memory stay
	// intact.
	fill_scratch(mmio_table(), priv().gtt_entries, current_fixed()->num_entries);
	global_cache_flush();
	intel_i830_setup_flush();
	return 0;
}

void intel_i830_cleanup(void) { unmap_registers(); }

// The checks the 830 and later share before writing; 0 to write.
int gtt_insert_checks(agp_memory *mem, long pg_start, int type, int num_entries, int *mask_type)
{
	// This also turns away negative positions, since gtt_entries is never below zero, so the
	// unsigned sum in the next check can't be fed a negative start.
	if (pg_start < priv().gtt_entries) {
		dev_dbg(&gfx()->dev, "pg_start == 0x%.8lx, intel_private.gtt_entries == 0x%.8x\n",
			pg_start, priv().gtt_entries);
		dev_info(&gfx()->dev, "trying to insert into local/stolen memory\n");
		return -EINVAL;
	}
	if ((size_t)pg_start + mem->page_count > (size_t)num_entries)
		return -EINVAL;
	if ((u32)type != mem->type)
		return -EINVAL;
	*mask_type = agp_bridge->driver->agp_type_to_mask_type(agp_bridge, type);
	// Type 1, the i810's dedicated memory, is refused here: type_to_mask_type passes it through
	// unchanged, but these chipsets have no handling for it.
	if (*mask_type != 0 && *mask_type != AGP_PHYS_MEMORY && *mask_type != INTEL_AGP_CACHED_MEMORY)
		return -EINVAL;
	return 0;
}

int intel_i830_insert_entries(agp_memory *mem, long pg_start, int type)
{
	int ret = 0, mask_type;
	if (mem->page_count != 0) {
		ret = gtt_insert_checks(mem, pg_start, type, current_fixed()->num_entries, &mask_type);
		if (!ret) {
			flush_once(mem);
			write_entries(mmio_table(), mem, pg_start, mask_type);
			agp_bridge->driver->tlb_flush(mem);
		}
	}
	mem->is_flushed = true;
	return ret;
}

// Shared by both table locations; the caller passes the window to write. Stolen entries are
// refused, as on insertion, because overwriting them would cut off memory the firmware mapped.
int gtt_remove(volatile u32 *table, agp_memory *mem, long pg_start)
{
	if (mem->page_count == 0)
		return 0;
	if (pg_start < priv().gtt_entries) {
		dev_info(&gfx()->dev, "trying to disable local/stolen memory\n");
		return -EINVAL;
	}
	fill_scratch(table, (int)pg_start, (int)(pg_start + mem->page_count));
	agp_bridge->driver->tlb_flush(mem);
	return 0;
}

int intel_i830_remove_entries(agp_memory *mem, long pg_start, int) { return gtt_remove(mmio_table(), mem, pg_start); }

// User types have no masks of their own: the cached one maps to index 3 and the rest to plain
// index 0. Types below AGP_USER_TYPES are already usable as indexes.
int intel_i830_type_to_mask_type(agp_bridge_data *, int type)
{
	if (type == AGP_USER_CACHED_MEMORY)
		return INTEL_AGP_CACHED_MEMORY;
	return type >= AGP_USER_TYPES ? 0 : type;
}

agp_memory *intel_i830_alloc_by_type(size_t pg_count, int type)
{
	return type == AGP_PHYS_MEMORY ? alloc_agpphysmem_i8xx(pg_count, type) : nullptr;
}

// ---- i915, i965 and G33 ----

int intel_i9xx_fetch_size(void)
{
	// Resource 2 is the aperture, the same register as I915_GMADDR (0x10 + 2 x 4 = 0x18). Its
	// length must match a listed size exactly, or the result is 0.
	int aper_mb = (int)(pci_resource_len(gfx(), 2) / MB(1));
	for (int i = 0; i < (int)ARRAY_SIZE(intel_i830_sizes); i++)
		if (intel_i830_sizes[i].size == aper_mb)
			return set_fixed_size(intel_i830_sizes, i);
	return 0;
}

int map_gtt(unsigned long base, unsigned long size)
{
	priv().gtt = static_cast<volatile u32 *>(ioremap_nocache(base, size));
	if (!priv().gtt)
		return -ENOMEM;
	// Each entry is 4 bytes, so a 256 KB window holds 65536 entries, enough for a 256 MB aperture.
	priv().gtt_total_size = (int)(size / 4);
	return 0;
}

void unmap_gtt(void)
{
	if (priv().gtt)
		iounmap((void *)priv().gtt);
	priv().gtt = nullptr;
}

int intel_i915_create_gatt_table(agp_bridge_data *)
{
	if (map_gtt(gfx_cfg32(I915_PTEADDR), is_g33() ? KB(1024) : KB(256)))
		return -ENOMEM;
	if (map_registers(gfx_cfg32(I915_MMADDR) & 0xfff80000)) {
		// A failed create leaves no mapping behind, so the table window is undone when the
		// registers can't be mapped.
		unmap_gtt();
		return -ENOMEM;
	}
	finish_gtt_table();
	return 0;
}

int intel_i965_create_gatt_table(agp_bridge_data *)
{
	// Registers and table share one range here, with the table starting as far in as it is long:
	// at 512 KB, or at 2 MB on the is_g4x hosts.
	unsigned long base = gfx_cfg32(I915_MMADDR) & 0xfff00000;
	unsigned long size = is_g4x() ? MB(2) : KB(512);
	if (map_gtt(base + size, size))
		return -ENOMEM;
	if (map_registers(base)) {
		unmap_gtt();
		return -ENOMEM;
	}
	finish_gtt_table();
	return 0;
}

// The chipset-side flush page: the firmware's when it programmed one, else one placed on
// the bridge's bus.
void intel_i9xx_setup_flush(void)
{
	static resource ifp_resource;
	priv().ifp_resource = &ifp_resource;
	// A nonzero start means the page is already set up. The resource is static and outlives each
	// configure, so intel_i915_cleanup has to zero it before this can run in full again.
	if (ifp_resource.start)
		return;
	ifp_resource.name = "Intel Flush Page";
	ifp_resource.flags = RES_TYPE_MEM;
	pci_dev *host = agp_bridge->dev;
	bool wide = is_i965() || is_g33() || is_g4x();
	u32 lo = 0, hi = 0;
	if (wide) {
		pci_read_config_dword(host, I965_IFPADDR + 4, &hi);
		pci_read_config_dword(host, I965_IFPADDR, &lo);
	} else {
		pci_read_config_dword(host, I915_IFPADDR, &lo);
	}
	u64 addr = ((u64)hi << 32) | lo;
	// Bit 0 of the low word marks the address as enabled and is not part of it, hence the masking
	// below.
	if (lo & 1) {
		ifp_resource.start = addr & ~1ULL;
		ifp_resource.end = ifp_resource.start + PAGE_SIZE - 1;
		// When the range can't be claimed the page is still mapped and used; resource_valid then
		// stays 0 so that cleanup does not release a resource this code never owned.
		priv().resource_valid = request_resource(&iomem_resource, &ifp_resource) == 0;
	} else if (pci_bus_alloc_resource(host->bus, &ifp_resource, PAGE_SIZE, PAGE_SIZE, pci_mem_start,
					  0, pcibios_align_resource, host) == 0) {
		priv().resource_valid = 1;
		u64 start = ifp_resource.start;
		if (wide) {
			// The high half goes first, because the low write also carries the enable bit and must
			// not switch on a half-written address.
			pci_write_config_dword(host, I965_IFPADDR + 4, (u32)(start >> 32));
			pci_write_config_dword(host, I965_IFPADDR, (u32)start | 1);
		} else {
			pci_write_config_dword(host, I915_IFPADDR, (u32)start | 1);
		}
	}
	if (ifp_resource.start) {
		priv().i9xx_flush_page = ioremap_nocache(ifp_resource.start, PAGE_SIZE);
		// Not fatal: the pointer stays null and intel_i915_chipset_flush then does nothing.
		if (!priv().i9xx_flush_page)
			dev_info(&gfx()->dev, "can't ioremap flush page - no chipset flushing");
	}
}

int intel_i915_configure(void)
{
	agp_bridge->gart_bus_addr = gfx_cfg32(I915_GMADDR) & ~0xfUL;
	pci_write_config_word(agp_bridge->dev, I830_GMCH_CTRL,
			      (u16)(host_cfg16(I830_GMCH_CTRL) | I830_GMCH_ENABLED));
	enable_table();
	// Runs to the end of the mapped table, not of the aperture, so entries beyond the current size
	// also point at the scratch page.
	fill_scratch(priv().gtt, priv().gtt_entries, priv().gtt_total_size);
	global_cache_flush();
	intel_i9xx_setup_flush();
	return 0;
}

void intel_i915_cleanup(void)
{
	if (priv().i9xx_flush_page)
		iounmap(priv().i9xx_flush_page);
	priv().i9xx_flush_page = nullptr;
	if (priv().ifp_resource) {
		if (priv().resource_valid)
			release_resource(priv().ifp_resource);
		// Resetting the range is what makes the next intel_i9xx_setup_flush start over instead of
		// returning early.
		priv().ifp_resource->start = priv().ifp_resource->end = 0;
	}
	priv().resource_valid = 0;
	unmap_gtt();
	unmap_registers();
}

void intel_i915_chipset_flush(agp_bridge_data *)
{
	if (priv().i9xx_flush_page)
		*(volatile u32 *)priv().i9xx_flush_page = 1;
}

// Differs from the 830 version in writing the DMA addresses from the block's scatter list instead
// of physical page addresses, so the block must have been mapped by intel_agp_map_memory first.
int intel_i915_insert_entries(agp_memory *mem, long pg_start, int type)
{
	int ret = 0, mask_type;
	if (mem->page_count != 0) {
		// An aperture the device reports larger than its table ends at the table.
		int entries = min(current_fixed()->num_entries, priv().gtt_total_size);
		ret = gtt_insert_checks(mem, pg_start, type, entries, &mask_type);
		if (!ret) {
			if (!mem->sg_list || mem->num_sg == 0)
				printk(KERN_WARNING "WARNING: intel-gtt: block of %zu pages has no mapping\n",
				       mem->page_count);
			size_t j = (size_t)pg_start;
			scatterlist *sg;
			int i;
			bool per_page = (size_t)mem->num_sg == mem->page_count;
			for_each_sg(mem->sg_list, sg, mem->num_sg, i) {
				// Mapping may merge neighbouring pages, but the table needs one entry per page.
				// Eight pages merged into segments of 12 KB and 20 KB give 3 and then 5 entries,
				// while j runs on across both.
				size_t pages = per_page ? 1 : sg->dma_length / PAGE_SIZE;
				for (size_t k = 0; k < pages; k++, j++)
					priv().gtt[j] = (u32)agp_bridge->driver->mask_memory(
						agp_bridge, sg->dma_address + k * PAGE_SIZE, mask_type);
			}
			// Reads back the last entry written to flush the posted writes, and skips this if the
			// list produced none.
			if (j > (size_t)pg_start)
				(void)priv().gtt[j - 1];
			agp_bridge->driver->tlb_flush(mem);
		}
	}
	mem->is_flushed = true;
	return ret;
}

int intel_i915_remove_entries(agp_memory *mem, long pg_start, int) { return gtt_remove(priv().gtt, mem, pg_start); }

// For address 0x312345000 the shift and mask give 0x30; with mask 0x1 the low word becomes
// 0x12345031. Callers store 32 bits, so without this step the upper address bits would be lost.
unsigned long intel_i965_mask_memory(agp_bridge_data *bridge, u64 addr, int type)
{
	// Physical address bits 32-35 go into entry bits 4-7.
	addr |= (addr >> 28) & 0xf0;
	return (unsigned long)addr | bridge->driver->masks[type].mask;
}

unsigned long intel_i810_mask_memory(agp_bridge_data *bridge, u64 addr, int type)
{
	return (unsigned long)addr | bridge->driver->masks[type].mask;
}

// The mapping is made for the graphics function, not the host bridge, because that is the device
// whose accesses go through the address. The output is written only on success.
int intel_agp_map_page(page *pg, u64 *ret)
{
	const dma_map_ops *ops = get_dma_ops(&gfx()->dev);
	if (!ops)
		return -EINVAL;
	dma_addr_t addr = ops->map_page(&gfx()->dev, pg, 0, PAGE_SIZE, DMA_BIDIRECTIONAL, nullptr);
	if (dma_mapping_error(&gfx()->dev, addr))
		return -EINVAL;
	*ret = addr;
	return 0;
}

void intel_agp_unmap_page(page *, u64 dma)
{
	const dma_map_ops *ops = get_dma_ops(&gfx()->dev);
	if (ops && ops->unmap_page)
		ops->unmap_page(&gfx()->dev, (dma_addr_t)dma, PAGE_SIZE, DMA_BIDIRECTIONAL, nullptr);
}

int intel_agp_map_memory(agp_memory *mem)
{
	if (!get_dma_ops(&gfx()->dev))
		return -ENOMEM;
	auto *st = static_cast<sg_table *>(kzalloc(sizeof(sg_table), GFP_KERNEL));
	// Either allocation may have failed; kfree accepts null, so one path serves both.
	if (!st || sg_alloc_table(st, (unsigned)mem->page_count, GFP_KERNEL)) {
		kfree(st);
		return -ENOMEM;
	}
	scatterlist *sg;
	int i;
	for_each_sg(st->sgl, sg, (int)mem->page_count, i)
		sg_set_page(sg, mem->pages[i], PAGE_SIZE, 0);
	// The count returned may be smaller than page_count when entries were merged, and it is the
	// one insertion must walk.
	int n = get_dma_ops(&gfx()->dev)->map_sg(&gfx()->dev, st->sgl, (int)mem->page_count,
						  DMA_BIDIRECTIONAL, nullptr);
	if (n <= 0) {
		sg_free_table(st);
		kfree(st);
		return -ENOMEM;
	}
	mem->sg_list = st->sgl;
	mem->num_sg = n;
	// Only the small header is freed; the list itself now belongs to the block until
	// intel_agp_unmap_memory.
	kfree(st);
	return 0;
}

void intel_agp_unmap_memory(agp_memory *mem)
{
	if (!mem->sg_list)
		return;
	const dma_map_ops *ops = get_dma_ops(&gfx()->dev);
	// Unmapping takes the number of entries originally passed to map_sg, not the possibly smaller
	// num_sg.
	if (ops && ops->unmap_sg)
		ops->unmap_sg(&gfx()->dev, mem->sg_list, (int)mem->page_count, DMA_BIDIRECTIONAL, nullptr);
	// The header was freed after mapping, so an equivalent one is rebuilt on the stack for
	// sg_free_table, again with the original entry count.
	sg_table st = {mem->sg_list, (unsigned)mem->page_count, (unsigned)mem->page_count};
	sg_free_table(&st);
	mem->sg_list = nullptr;
	mem->num_sg = 0;
}

// The operations every graphics table shares.
constexpr agp_bridge_driver gmch_table(const aper_size_info_fixed *sizes, int num_sizes,
	int (*fetch)(void), int (*configure)(void), void (*cleanup)(void),
	int (*create)(agp_bridge_data *), int (*free_table)(agp_bridge_data *),
	int (*insert)(agp_memory *, long, int), int (*remove)(agp_memory *, long, int),
	unsigned long (*mask)(agp_bridge_data *, u64, int), int (*to_mask)(agp_bridge_data *, int),
	agp_memory *(*alloc)(size_t, int), void (*chipset_flush)(agp_bridge_data *), bool dma)
{
	agp_bridge_driver d{};
	d.aperture_sizes = sizes;
	d.num_aperture_sizes = num_sizes;
	d.size_type = FIXED_APER_SIZE;
	d.needs_scratch_page = true;
	d.masks = intel_i810_masks;
	d.fetch_size = fetch;
	d.configure = configure;
	d.agp_enable = [](agp_bridge_data *, u32) {};
	d.cleanup = cleanup;
	d.tlb_flush = intel_tlbflush_none;
	d.mask_memory = mask;
	d.cache_flush = global_cache_flush;
	d.create_gatt_table = create;
	d.free_gatt_table = free_table;
	d.insert_memory = insert;
	d.remove_memory = remove;
	d.alloc_by_type = alloc;
	d.free_by_type = intel_i810_free_by_type;
	d.agp_alloc_page = agp_generic_alloc_page;
	d.agp_alloc_pages = agp_generic_alloc_pages;
	d.agp_destroy_page = agp_generic_destroy_page;
	d.agp_destroy_pages = agp_generic_destroy_pages;
	d.agp_type_to_mask_type = to_mask;
	d.chipset_flush = chipset_flush;
	if (dma) {
		d.agp_map_page = intel_agp_map_page;
		d.agp_unmap_page = intel_agp_unmap_page;
		d.agp_map_memory = intel_agp_map_memory;
		d.agp_unmap_memory = intel_agp_unmap_memory;
	}
	return d;
}

}  // namespace

extern "C" {

// The i810 alone uses the generic table functions and its own allocator, since it has no firmware
// table to adopt and may have dedicated memory.
const agp_bridge_driver intel_810_driver = gmch_table(intel_i810_sizes, 2, intel_i810_fetch_size,
	intel_i810_configure, intel_i810_cleanup, agp_generic_create_gatt_table,
	agp_generic_free_gatt_table, intel_i810_insert_entries, intel_i810_remove_entries,
	intel_i810_mask_memory, agp_generic_type_to_mask_type, intel_i810_alloc_by_type, nullptr, false);
const agp_bridge_driver intel_830_driver = gmch_table(intel_i830_sizes, 4, intel_i830_fetch_size,
	intel_i830_configure, intel_i830_cleanup, intel_i830_create_gatt_table, nullptr,
	intel_i830_insert_entries, intel_i830_remove_entries, intel_i810_mask_memory,
	intel_i830_type_to_mask_type, intel_i830_alloc_by_type, intel_i830_chipset_flush, false);
const agp_bridge_driver intel_915_driver = gmch_table(intel_i830_sizes, 4, intel_i9xx_fetch_size,
	intel_i915_configure, intel_i915_cleanup, intel_i915_create_gatt_table, nullptr,
	intel_i915_insert_entries, intel_i915_remove_entries, intel_i810_mask_memory,
	intel_i830_type_to_mask_type, intel_i830_alloc_by_type, intel_i915_chipset_flush, true);
// Shares everything with the 915 table except how the table is located and how addresses are
// encoded.
const agp_bridge_driver intel_i965_driver = gmch_table(intel_i830_sizes, 4, intel_i9xx_fetch_size,
	intel_i915_configure, intel_i915_cleanup, intel_i965_create_gatt_table, nullptr,
	intel_i915_insert_entries, intel_i915_remove_entries, intel_i965_mask_memory,
	intel_i830_type_to_mask_type, intel_i830_alloc_by_type, intel_i915_chipset_flush, true);
const agp_bridge_driver intel_g33_driver = gmch_table(intel_i830_sizes, 4, intel_i9xx_fetch_size,
	intel_i915_configure, intel_i915_cleanup, intel_i915_create_gatt_table, nullptr,
	intel_i915_insert_entries, intel_i915_remove_entries, intel_i965_mask_memory,
	intel_i830_type_to_mask_type, intel_i830_alloc_by_type, intel_i915_chipset_flush, true);

// Recognises the tables by their mask function, so a new table that uses intel_i965_mask_memory is
// covered without a change here. At present the i965 and G33 ones match.
int intel_gmch_uses_36bit(const agp_bridge_driver *driver)
{
	return driver->mask_memory == intel_i965_mask_memory;
}

}  // extern "C"
