// Blocks of graphics memory and their binding into the aperture, with the generic table
// operations chipset drivers use: a translation table in system memory, entries written and
// cleared, pages made uncached before the chipset sees them.
#include <asm/cacheflush.h>
#include <asm/msr.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/page-flags.h>
#include <quorv/panic.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

#include <quorv/agp.h>

extern "C" {
u32 *agp_gatt_table;

const aper_size_info_16 agp3_generic_sizes[11] = {
	{4096, 1048576, 10, 0x000}, {2048, 524288, 9, 0x800}, {1024, 262144, 8, 0xc00},
	{512, 131072, 7, 0xe00},    {256, 65536, 6, 0xf00},   {128, 32768, 5, 0xf20},
	{64, 16384, 4, 0xf30},	    {32, 8192, 3, 0xf38},     {16, 4096, 2, 0xf3c},
	{8, 2048, 1, 0xf3e},	    {4, 1024, 0, 0xf3f}};
EXPORT_SYMBOL(agp3_generic_sizes);
}

namespace {

void agp_count_pages(agp_bridge_data *bridge, int delta)
{
	__atomic_add_fetch(&bridge->current_memory_agp.counter, delta, __ATOMIC_SEQ_CST);
}

int agp_get_key(void)
{
	for (;;) {
		unsigned long bit = find_first_zero_bit(agp_bridge->key_list, MAXKEY);
		if (bit >= MAXKEY)
			return -1;
		if (!test_and_set_bit((long)bit, agp_bridge->key_list))
			return (int)bit;
	}
}

// Entries clients may use in the current size; -EINVAL for two-level tables.
int agp_usable_entries(agp_bridge_data *bridge)
{
	aper_size_type t = bridge->driver->size_type;
	if (t == LVL2_APER_SIZE)
		return -EINVAL;
	int size_mb, entries;
	agp_size_info(bridge, &size_mb, &entries);
	entries -= agp_memory_reserved / PAGE_SIZE;
	return entries < 0 ? 0 : entries;
}

void agp_flush_once(agp_memory *mem)
{
	if (!mem->is_flushed) {
		mem->bridge->driver->cache_flush();
		mem->is_flushed = true;
	}
}

// The checks insert and remove share: 0 to go on, 1 when there is nothing to do.
int agp_check_range(agp_memory *mem, long pg_start, int type, int *mask_type)
{
	agp_bridge_data *bridge = mem->bridge;
	if (!bridge)
		return -EINVAL;
	if (mem->page_count == 0)
		return 1;
	int num_entries = agp_usable_entries(bridge);
	if (num_entries < 0)
		return num_entries;
	if ((u32)type != mem->type)
		return -EINVAL;
	*mask_type = bridge->driver->agp_type_to_mask_type(bridge, type);
	if (*mask_type != 0)
		return -EINVAL;
	if (pg_start < 0 || (unsigned long)pg_start + mem->page_count > (unsigned long)num_entries)
		return -EINVAL;
	return 0;
}

// The table's page order of the current size (two-level tables have none).
int agp_size_order(const agp_bridge_data *bridge)
{
	const void *cur = bridge->current_size;
	switch (bridge->driver->size_type) {
	case U8_APER_SIZE:
		return agp_size<aper_size_info_8>(cur)->page_order;
	case U16_APER_SIZE:
		return agp_size<aper_size_info_16>(cur)->page_order;
	case U32_APER_SIZE:
		return agp_size<aper_size_info_32>(cur)->page_order;
	case FIXED_APER_SIZE:
		return agp_size<aper_size_info_fixed>(cur)->page_order;
	case LVL2_APER_SIZE:
		break;
	}
	return 0;
}

}  // namespace

extern "C" {

// Entry idx of the driver's size table.
const void *agp_size_entry(const agp_bridge_driver *drv, int idx)
{
	switch (drv->size_type) {
	case U8_APER_SIZE:
		return static_cast<const aper_size_info_8 *>(drv->aperture_sizes) + idx;
	case U16_APER_SIZE:
		return static_cast<const aper_size_info_16 *>(drv->aperture_sizes) + idx;
	case U32_APER_SIZE:
		return static_cast<const aper_size_info_32 *>(drv->aperture_sizes) + idx;
	case LVL2_APER_SIZE:
		return static_cast<const aper_size_info_lvl2 *>(drv->aperture_sizes) + idx;
	case FIXED_APER_SIZE:
		return static_cast<const aper_size_info_fixed *>(drv->aperture_sizes) + idx;
	}
	return nullptr;
}

int agp_fetch_size_by_code(u32 code)
{
	const agp_bridge_driver *drv = agp_bridge->driver;
	for (int i = 0; i < drv->num_aperture_sizes; i++) {
		const void *entry = agp_size_entry(drv, i);
		u32 value;
		int size;
		switch (drv->size_type) {
		case U8_APER_SIZE:
			value = agp_size<aper_size_info_8>(entry)->size_value;
			size = agp_size<aper_size_info_8>(entry)->size;
			break;
		case U16_APER_SIZE:
			value = agp_size<aper_size_info_16>(entry)->size_value;
			size = agp_size<aper_size_info_16>(entry)->size;
			break;
		case U32_APER_SIZE:
			value = agp_size<aper_size_info_32>(entry)->size_value;
			size = agp_size<aper_size_info_32>(entry)->size;
			break;
		case LVL2_APER_SIZE:
			value = agp_size<aper_size_info_lvl2>(entry)->size_value;
			size = agp_size<aper_size_info_lvl2>(entry)->size;
			break;
		default:
			return 0;
		}
		if (value == code) {
			agp_bridge->previous_size = agp_bridge->current_size = entry;
			agp_bridge->aperture_size_idx = i;
			return size;
		}
	}
	return 0;
}

void agp_free_key(int key)
{
	if (key < 0 || key >= MAXKEY)
		return;
	clear_bit(key, agp_bridge->key_list);
}
EXPORT_SYMBOL(agp_free_key);

void agp_alloc_page_array(size_t size, agp_memory *mem)
{
	mem->pages = nullptr;
	mem->vmalloc_flag = false;
	if (size <= 2 * PAGE_SIZE)
		mem->pages = static_cast<page **>(kmalloc(size, GFP_KERNEL | GFP_NOWARN));
	if (!mem->pages) {
		mem->pages = static_cast<page **>(vmalloc(size));
		mem->vmalloc_flag = mem->pages != nullptr;
	}
}
EXPORT_SYMBOL(agp_alloc_page_array);

void agp_free_page_array(agp_memory *mem)
{
	if (mem->vmalloc_flag)
		vfree(mem->pages);
	else
		kfree(mem->pages);
	mem->pages = nullptr;
}
EXPORT_SYMBOL(agp_free_page_array);

agp_memory *agp_create_memory(int scratch_pages)
{
	auto *mem = static_cast<agp_memory *>(kzalloc(sizeof(agp_memory), GFP_KERNEL));
	if (!mem)
		return nullptr;
	INIT_LIST_HEAD(&mem->mapped_list);
	mem->key = agp_get_key();
	if (mem->key < 0) {
		kfree(mem);
		return nullptr;
	}
	agp_alloc_page_array((size_t)PAGE_SIZE * scratch_pages, mem);
	if (!mem->pages) {
		agp_free_key(mem->key);
		kfree(mem);
		return nullptr;
	}
	mem->num_scratch_pages = scratch_pages;
	mem->type = 0;
	return mem;
}
EXPORT_SYMBOL(agp_create_memory);

agp_memory *agp_generic_alloc_user(size_t page_count, int type)
{
	auto *mem = static_cast<agp_memory *>(kzalloc(sizeof(agp_memory), GFP_KERNEL));
	if (!mem)
		return nullptr;
	INIT_LIST_HEAD(&mem->mapped_list);
	mem->key = agp_get_key();
	if (mem->key < 0) {
		kfree(mem);
		return nullptr;
	}
	// The page array holds page_count pointers; refuse counts whose size wraps.
	if (page_count > (~(size_t)0) / sizeof(page *))
		mem->pages = nullptr;
	else
		agp_alloc_page_array(page_count * sizeof(page *), mem);
	if (!mem->pages) {
		agp_free_key(mem->key);
		kfree(mem);
		return nullptr;
	}
	memset(mem->pages, 0, page_count * sizeof(page *));
	mem->num_scratch_pages = (int)((page_count + 1023) / 1024);
	mem->page_count = 0;
	mem->type = (u32)type;
	return mem;
}
EXPORT_SYMBOL(agp_generic_alloc_user);

void agp_generic_free_by_type(agp_memory *curr)
{
	agp_free_page_array(curr);
	agp_free_key(curr->key);
	kfree(curr);
}
EXPORT_SYMBOL(agp_generic_free_by_type);

agp_memory *agp_generic_alloc_by_type(size_t, int) { return nullptr; }
EXPORT_SYMBOL(agp_generic_alloc_by_type);

void agp_free_memory(agp_memory *curr)
{
	if (!curr)
		return;
	if (curr->is_bound)
		agp_unbind_memory(curr);
	if (curr->type >= AGP_USER_TYPES) {
		agp_generic_free_by_type(curr);
		return;
	}
	if (curr->type != 0) {
		curr->bridge->driver->free_by_type(curr);
		return;
	}
	const agp_bridge_driver *drv = curr->bridge->driver;
	if (curr->page_count) {
		if (drv->agp_destroy_pages) {
			drv->agp_destroy_pages(curr);
		} else {
			for (size_t i = 0; i < curr->page_count; i++)
				drv->agp_destroy_page(curr->pages[i], AGP_PAGE_DESTROY_UNMAP);
			for (size_t i = 0; i < curr->page_count; i++)
				drv->agp_destroy_page(curr->pages[i], AGP_PAGE_DESTROY_FREE);
		}
	}
	agp_free_key(curr->key);
	agp_free_page_array(curr);
	kfree(curr);
}
EXPORT_SYMBOL(agp_free_memory);

agp_memory *agp_allocate_memory(agp_bridge_data *bridge, size_t page_count, u32 type)
{
	if (!bridge)
		return nullptr;
	long in_use = __atomic_load_n(&bridge->current_memory_agp.counter, __ATOMIC_SEQ_CST);
	if (page_count > (size_t)bridge->max_memory_agp ||
	    (size_t)in_use + page_count > (size_t)bridge->max_memory_agp)
		return nullptr;

	agp_memory *mem;
	if (type >= AGP_USER_TYPES) {
		mem = agp_generic_alloc_user(page_count, (int)type);
		if (mem)
			mem->bridge = bridge;
		return mem;
	}
	if (type != 0) {
		mem = bridge->driver->alloc_by_type(page_count, (int)type);
		if (mem)
			mem->bridge = bridge;
		return mem;
	}
	mem = agp_create_memory((int)((page_count + 1023) / 1024));
	if (!mem)
		return nullptr;
	mem->bridge = bridge;
	if (bridge->driver->agp_alloc_pages) {
		if (bridge->driver->agp_alloc_pages(bridge, mem, page_count)) {
			agp_free_memory(mem);
			return nullptr;
		}
		return mem;
	}
	for (size_t i = 0; i < page_count; i++) {
		page *pg = bridge->driver->agp_alloc_page(bridge);
		if (!pg) {
			agp_free_memory(mem);
			return nullptr;
		}
		mem->pages[i] = pg;
		mem->page_count++;
	}
	return mem;
}
EXPORT_SYMBOL(agp_allocate_memory);

int agp_bind_memory(agp_memory *curr, long pg_start)
{
	if (!curr)
		return -EINVAL;
	if (curr->is_bound) {
		printk(KERN_INFO "agpgart: memory %p is already bound!\n", curr);
		return -EINVAL;
	}
	agp_flush_once(curr);
	const agp_bridge_driver *drv = curr->bridge->driver;
	if (drv->agp_map_memory) {
		int ret = drv->agp_map_memory(curr);
		if (ret)
			return ret;
	}
	int ret = drv->insert_memory(curr, pg_start, (int)curr->type);
	if (ret)
		return ret;
	curr->is_bound = true;
	curr->pg_start = pg_start;
	spin_lock(&agp_bridge->mapped_lock);
	list_add(&curr->mapped_list, &agp_bridge->mapped_list);
	spin_unlock(&agp_bridge->mapped_lock);
	return 0;
}
EXPORT_SYMBOL(agp_bind_memory);

int agp_unbind_memory(agp_memory *curr)
{
	if (!curr)
		return -EINVAL;
	if (!curr->is_bound) {
		printk(KERN_INFO "agpgart: memory %p was not bound!\n", curr);
		return -EINVAL;
	}
	const agp_bridge_driver *drv = curr->bridge->driver;
	int ret = drv->remove_memory(curr, curr->pg_start, (int)curr->type);
	if (ret)
		return ret;
	if (drv->agp_unmap_memory)
		drv->agp_unmap_memory(curr);
	curr->is_bound = false;
	curr->pg_start = 0;
	spin_lock(&curr->bridge->mapped_lock);
	list_del_init(&curr->mapped_list);
	spin_unlock(&curr->bridge->mapped_lock);
	return 0;
}
EXPORT_SYMBOL(agp_unbind_memory);

int agp_rebind_memory(void)
{
	int ret = 0;
	spin_lock(&agp_bridge->mapped_lock);
	for (agp_memory *mem : list_entries(&agp_bridge->mapped_list, &agp_memory::mapped_list)) {
		ret = mem->bridge->driver->insert_memory(mem, mem->pg_start, (int)mem->type);
		if (ret)
			break;
	}
	spin_unlock(&agp_bridge->mapped_lock);
	return ret;
}
EXPORT_SYMBOL(agp_rebind_memory);

int agp_generic_insert_memory(agp_memory *mem, long pg_start, int type)
{
	int mask_type = 0;
	int ret = agp_check_range(mem, pg_start, type, &mask_type);
	if (ret)
		return ret < 0 ? ret : 0;
	agp_bridge_data *bridge = mem->bridge;
	for (size_t i = 0; i < mem->page_count; i++) {
		u32 entry = bridge->gatt_table[pg_start + i];
		if (entry != 0 && entry != bridge->scratch_page)
			return -EBUSY;
	}
	agp_flush_once(mem);
	size_t j = (size_t)pg_start;
	for (size_t i = 0; i < mem->page_count; i++, j++)
		bridge->gatt_table[j] = (u32)bridge->driver->mask_memory(
			bridge, agp_page_to_phys(mem->pages[i]), mask_type);
	(void)*(volatile u32 *)&bridge->gatt_table[j - 1];
	bridge->driver->tlb_flush(mem);
	return 0;
}
EXPORT_SYMBOL(agp_generic_insert_memory);

int agp_generic_remove_memory(agp_memory *mem, long pg_start, int type)
{
	int mask_type = 0;
	int ret = agp_check_range(mem, pg_start, type, &mask_type);
	if (ret)
		return ret < 0 ? ret : 0;
	agp_bridge_data *bridge = mem->bridge;
	size_t end = (size_t)pg_start + mem->page_count;
	for (size_t i = (size_t)pg_start; i < end; i++)
		bridge->gatt_table[i] = (u32)bridge->scratch_page;
	(void)*(volatile u32 *)&bridge->gatt_table[end - 1];
	bridge->driver->tlb_flush(mem);
	return 0;
}
EXPORT_SYMBOL(agp_generic_remove_memory);

unsigned long agp_generic_mask_memory(agp_bridge_data *bridge, u64 addr, int)
{
	if (bridge->driver->masks)
		return (unsigned long)addr | bridge->driver->masks[0].mask;
	return (unsigned long)addr;
}
EXPORT_SYMBOL(agp_generic_mask_memory);

int agp_generic_type_to_mask_type(agp_bridge_data *, int type)
{
	return type >= AGP_USER_TYPES ? 0 : type;
}
EXPORT_SYMBOL(agp_generic_type_to_mask_type);

page *agp_generic_alloc_page(agp_bridge_data *bridge)
{
	page *pg = alloc_page(GFP_KERNEL | GFP_DMA32 | GFP_ZERO);
	if (!pg)
		return nullptr;
	set_pages_uc(pg, 1);
	get_page(pg);
	agp_count_pages(bridge, 1);
	return pg;
}
EXPORT_SYMBOL(agp_generic_alloc_page);

int agp_generic_alloc_pages(agp_bridge_data *bridge, agp_memory *mem, size_t num_pages)
{
	for (size_t i = 0; i < num_pages; i++) {
		page *pg = alloc_page(GFP_KERNEL | GFP_DMA32 | GFP_ZERO);
		if (!pg)
			return -ENOMEM;
		get_page(pg);
		mem->pages[i] = pg;
		mem->page_count++;
		agp_count_pages(bridge, 1);
	}
	set_pages_array_uc(mem->pages, (int)num_pages);
	return 0;
}
EXPORT_SYMBOL(agp_generic_alloc_pages);

void agp_generic_destroy_page(page *pg, int flags)
{
	if (!pg)
		return;
	if (flags & AGP_PAGE_DESTROY_UNMAP)
		set_pages_wb(pg, 1);
	if (flags & AGP_PAGE_DESTROY_FREE) {
		put_page(pg);
		__free_page(pg);
		agp_count_pages(agp_bridge, -1);
	}
}
EXPORT_SYMBOL(agp_generic_destroy_page);

void agp_generic_destroy_pages(agp_memory *mem)
{
	if (!mem || !mem->page_count)
		return;
	set_pages_array_wb(mem->pages, (int)mem->page_count);
	for (size_t i = 0; i < mem->page_count; i++) {
		put_page(mem->pages[i]);
		__free_page(mem->pages[i]);
		agp_count_pages(mem->bridge, -1);
		mem->pages[i] = nullptr;
	}
}
EXPORT_SYMBOL(agp_generic_destroy_pages);

int agp_generic_create_gatt_table(agp_bridge_data *bridge)
{
	const agp_bridge_driver *drv = bridge->driver;
	if (drv->size_type == LVL2_APER_SIZE)
		return -EINVAL;

	char *table = nullptr;
	int page_order, size_mb, num_entries;
	for (;;) {
		page_order = agp_size_order(bridge);
		agp_size_info(bridge, &size_mb, &num_entries);
		table = reinterpret_cast<char *>(__get_free_pages(GFP_KERNEL, (unsigned)page_order));
		if (table || drv->size_type == FIXED_APER_SIZE)
			break;
		// Fall back to the next smaller size of the driver's table.
		int next = bridge->aperture_size_idx + 1;
		if (next >= drv->num_aperture_sizes)
			break;
		bridge->aperture_size_idx = next;
		bridge->current_size = agp_size_entry(drv, next);
	}
	if (!table)
		return -ENOMEM;

	page *first = virt_to_page(table);
	for (int i = 0; i < (1 << page_order); i++)
		SetPageReserved(first + i);
	bridge->gatt_table_real = reinterpret_cast<u32 *>(table);
	agp_gatt_table = bridge->gatt_table_real;
	drv->cache_flush();
	set_memory_uc((unsigned long)table, 1 << page_order);
	bridge->gatt_table = bridge->gatt_table_real;
	bridge->gatt_bus_addr = __pa(table);
	for (int i = 0; i < num_entries; i++) {
		bridge->gatt_table[i] = (u32)bridge->scratch_page;
		(void)*(volatile u32 *)&bridge->gatt_table[i];
	}
	return 0;
}
EXPORT_SYMBOL(agp_generic_create_gatt_table);

int agp_generic_free_gatt_table(agp_bridge_data *bridge)
{
	const agp_bridge_driver *drv = bridge->driver;
	if (drv->size_type == LVL2_APER_SIZE || !bridge->gatt_table_real)
		return -EINVAL;
	int page_order = agp_size_order(bridge);
	char *table = reinterpret_cast<char *>(bridge->gatt_table_real);
	set_memory_wb((unsigned long)table, 1 << page_order);
	page *first = virt_to_page(table);
	for (int i = 0; i < (1 << page_order); i++)
		ClearPageReserved(first + i);
	free_pages((unsigned long)table, (unsigned)page_order);
	agp_gatt_table = nullptr;
	bridge->gatt_table = nullptr;
	bridge->gatt_table_real = nullptr;
	bridge->gatt_bus_addr = 0;
	return 0;
}
EXPORT_SYMBOL(agp_generic_free_gatt_table);

void global_cache_flush(void)
{
	if (wbinvd_on_all_cpus() != 0)
		panic("agpgart: timed out waiting for the other CPUs!\n");
}
EXPORT_SYMBOL(global_cache_flush);

int agp3_generic_fetch_size(void)
{
	u16 temp_size;
	pci_read_config_word(agp_bridge->dev, agp_bridge->capndx + AGPAPSIZE, &temp_size);
	return agp_fetch_size_by_code(temp_size);
}
EXPORT_SYMBOL(agp3_generic_fetch_size);

int agp3_generic_configure(void)
{
	u32 temp;
	auto *current_size = agp_size<aper_size_info_16>(agp_bridge->current_size);
	pci_read_config_dword(agp_bridge->dev, 0x10, &temp);
	agp_bridge->gart_bus_addr = temp & ~0xfUL;
	pci_write_config_word(agp_bridge->dev, agp_bridge->capndx + AGPAPSIZE, current_size->size_value);
	pci_write_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPGARTLO, (u32)agp_bridge->gatt_bus_addr);
	pci_read_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, &temp);
	pci_write_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL,
			       temp | AGPCTRL_APERENB | AGPCTRL_GTLBEN);
	return 0;
}
EXPORT_SYMBOL(agp3_generic_configure);

void agp3_generic_tlbflush(agp_memory *)
{
	u32 ctrl;
	pci_read_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, &ctrl);
	pci_write_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, ctrl & ~AGPCTRL_GTLBEN);
	pci_write_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, ctrl);
}
EXPORT_SYMBOL(agp3_generic_tlbflush);

void agp3_generic_cleanup(void)
{
	u32 ctrl;
	pci_read_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, &ctrl);
	pci_write_config_dword(agp_bridge->dev, agp_bridge->capndx + AGPCTRL, ctrl & ~AGPCTRL_APERENB);
}
EXPORT_SYMBOL(agp3_generic_cleanup);

}  // extern "C"
