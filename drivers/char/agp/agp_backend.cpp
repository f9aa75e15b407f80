// The AGP bridges' registry: a chipset driver's bridge is initialised (scratch page, aperture
// size, translation table, key bitmap, chipset set-up) and registered; one user at a time
// acquires it. The first bridge brings /dev/agpgart.
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/pci.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

#include <quorv/agp.h>

extern "C" {
// Keeps the list of registered AGP bridges and the pointer to the default one, and takes a bridge
// through its life. A chipset driver allocates a bridge, fills in its device and operations and
// passes it to agp_add_bridge, which pins the driver's module, initialises the hardware and links
// the bridge. Removal undoes this, and agp_put_bridge frees the memory as a separate step. Several
// chipset operations take no bridge and read agp_bridge instead, so set-up, clean-up and resume
// point it at their own bridge for the duration of the call.
const agp_version agp_current_version = {0, 103};
LIST_HEAD(agp_bridges);
agp_bridge_data *agp_bridge;
agp_bridge_data *(*agp_find_bridge)(pci_dev *pdev) = agp_generic_find_bridge;
EXPORT_SYMBOL(agp_find_bridge);
int agp_off;
int agp_try_unsupported_boot;
// Counted in bytes: agp_num_entries shifts it to pages and agp_copy_info divides it down to MB.
int agp_memory_reserved;
EXPORT_SYMBOL(agp_memory_reserved);
}

namespace {

// RAM in MB against the AGP memory allowed, in MB.
const int maxes_table[9][2] = {{0, 0},	   {32, 4},	{64, 28},     {128, 96},   {256, 204},
			       {512, 440}, {1024, 942}, {2048, 1920}, {4096, 3932}};

void agp_destroy_scratch(agp_bridge_data *bridge)
{
	page *pg = bridge->scratch_page_page;
	// The mapping is undone while the page is still allocated. Destruction then takes two calls,
	// UNMAP before FREE, because a driver may do cache work on the first that must precede giving
	// the page back.
	if (bridge->driver->agp_unmap_page)
		bridge->driver->agp_unmap_page(pg, bridge->scratch_page_dma);
	bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_UNMAP);
	bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_FREE);
	bridge->scratch_page_page = nullptr;
}

int agp_alloc_scratch(agp_bridge_data *bridge)
{
	page *pg = bridge->driver->agp_alloc_page(bridge);
	if (!pg) {
		dev_err(&bridge->dev->dev, "can't get memory for scratch page\n");
		return -ENOMEM;
	}
	bridge->scratch_page_page = pg;
	if (bridge->driver->agp_map_page) {
		if (bridge->driver->agp_map_page(pg, &bridge->scratch_page_dma)) {
			dev_err(&bridge->dev->dev, "unable to dma-map scratch page\n");
			bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_UNMAP);
			bridge->driver->agp_destroy_page(pg, AGP_PAGE_DESTROY_FREE);
			// A non-null pointer means a live scratch page to the clean-up code, so the freed one
			// must not stay here.
			bridge->scratch_page_page = nullptr;
			return -ENOMEM;
		}
	} else {
		bridge->scratch_page_dma = agp_page_to_phys(pg);
	}
	bridge->scratch_page = bridge->driver->mask_memory(bridge, bridge->scratch_page_dma, 0);
	return 0;
}

// The chipset operations without a bridge argument act on the default bridge; while a later
// bridge is set up or taken down they must act on that one, not on the first.
struct agp_bridge_focus {
	// The member initialiser runs before the constructor's body, so this holds the old default
	// before it is replaced. The destructor restores it on each return path, and nested uses
	// unwind correctly.
	agp_bridge_data *saved = agp_bridge;
	explicit agp_bridge_focus(agp_bridge_data *bridge) { agp_bridge = bridge; }
	~agp_bridge_focus() { agp_bridge = saved; }
};

// The order matters: fetch_size records the aperture size, create_gatt_table builds the table, and
// configure gives the chipset that table's bus address. A failure after the scratch page jumps to
// err_out, which undoes the steps already done.
int agp_backend_initialize(agp_bridge_data *bridge)
{
	agp_bridge_focus focus(bridge);
	bridge->max_memory_agp = agp_find_max();
	bridge->version = &agp_current_version;
	bool scratch = bridge->driver->needs_scratch_page;
	bool table = false;
	int ret;

	if (scratch) {
		ret = agp_alloc_scratch(bridge);
		if (ret)
			return ret;
	}
	if (bridge->driver->fetch_size() == 0) {
		dev_err(&bridge->dev->dev, "can't determine aperture size\n");
		ret = -EINVAL;
		goto err_out;
	}
	if (bridge->driver->create_gatt_table(bridge)) {
		dev_err(&bridge->dev->dev, "can't get memory for graphics translation table\n");
		ret = -ENOMEM;
		goto err_out;
	}
	// Tells err_out that a table exists; without it, free_gatt_table would run after a failed
	// creation.
	table = true;
	// With 4 KB pages this is 16384 bytes, or 131072 key bits. vmalloc does not clear memory,
	// hence the memset below.
	bridge->key_list = static_cast<unsigned long *>(vmalloc(PAGE_SIZE * 4));
	if (!bridge->key_list) {
		dev_err(&bridge->dev->dev, "can't allocate memory for key lists\n");
		ret = -ENOMEM;
		goto err_out;
	}
	memset(bridge->key_list, 0, PAGE_SIZE * 4);
	if (bridge->driver->configure()) {
		dev_err(&bridge->dev->dev, "error configuring host chipset\n");
		ret = -EINVAL;
		goto err_out;
	}
	INIT_LIST_HEAD(&bridge->mapped_list);
	spin_lock_init(&bridge->mapped_lock);
	return 0;

err_out:
	if (scratch && bridge->scratch_page_page)
		agp_destroy_scratch(bridge);
	if (table && bridge->driver->free_gatt_table)
		bridge->driver->free_gatt_table(bridge);
	// Still null from the zeroed allocation when an earlier step failed, so this is skipped then.
	if (bridge->key_list) {
		vfree(bridge->key_list);
		bridge->key_list = nullptr;
	}
	return ret;
}

void agp_backend_cleanup(agp_bridge_data *bridge)
{
	agp_bridge_focus focus(bridge);
	// The chipset must stop using the table before the table's memory is freed.
	if (bridge->driver->cleanup)
		bridge->driver->cleanup();
	if (bridge->driver->free_gatt_table)
		bridge->driver->free_gatt_table(bridge);
	vfree(bridge->key_list);
	bridge->key_list = nullptr;
	if (bridge->driver->agp_destroy_page && bridge->driver->needs_scratch_page &&
	    bridge->scratch_page_page)
		agp_destroy_scratch(bridge);
}

int agp_setup(char *s)
{
	if (!strcmp(s, "off"))
		agp_off = 1;
	if (!strcmp(s, "try_unsupported"))
		agp_try_unsupported_boot = 1;
	// Returning 1 tells the boot option parser that the option was handled, whatever its value.
	return 1;
}
__setup("agp=", agp_setup);

// Runs before the chipset drivers' registration: the image links this folder's files in name
// order.
int agp_init(void)
{
	if (!agp_off)
		printk(KERN_INFO "Quorv agpgart interface v%d.%d\n", agp_current_version.major,
		       agp_current_version.minor);
	return 0;
}
device_initcall(agp_init);

}  // namespace

extern "C" {

// The cast comes before the shift so that a 32-bit kernel keeps the high bits: page frame 0x100000
// with 4 KB pages gives 0x100000000, not 0.
u64 agp_page_to_phys(page *pg) { return (u64)page_to_pfn(pg) << PAGE_SHIFT; }

agp_bridge_data *agp_generic_find_bridge(pci_dev *)
{
	// The list is tested rather than the pointer, because agp_alloc_bridge sets agp_bridge before
	// the bridge is initialised and linked.
	return list_empty(&agp_bridges) ? nullptr : agp_bridge;
}

agp_bridge_data *agp_backend_acquire(pci_dev *pdev)
{
	agp_bridge_data *bridge = agp_find_bridge(pdev);
	if (!bridge)
		return nullptr;
	int expected = 0;
	// Swapping 0 for 1 in one atomic step lets just one of several simultaneous callers win; the
	// others get null.
	if (!__atomic_compare_exchange_n(&bridge->agp_in_use.counter, &expected, 1, false,
					 __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return nullptr;
	return bridge;
}
EXPORT_SYMBOL(agp_backend_acquire);

void agp_backend_release(agp_bridge_data *bridge)
{
	// Must be paired with a successful acquire. An extra release would leave the counter at -1,
	// and acquire succeeds only from 0.
	if (bridge)
		__atomic_sub_fetch(&bridge->agp_in_use.counter, 1, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(agp_backend_release);

// Interpolates between table rows and returns pages. For 384 MB the loop stops at the 512 row: 204
// + 128 * 236 / 256 = 322 MB, or 82432 pages of 4 KB. Multiplying before dividing keeps the
// fraction from being lost early. Above 4096 MB the last segment is extended, so 8192 MB gives
// 7956.
int agp_find_max(void)
{
	long memory = (long)(totalram_pages >> (20 - PAGE_SHIFT));
	int index = 1;
	while (memory > maxes_table[index][0] && index < 8)
		index++;
	long result = maxes_table[index - 1][1] +
		      (memory - maxes_table[index - 1][0]) *
			      (maxes_table[index][1] - maxes_table[index - 1][1]) /
			      (maxes_table[index][0] - maxes_table[index - 1][0]);
	return (int)(result << (20 - PAGE_SHIFT));
}

agp_bridge_data *agp_alloc_bridge(void)
{
	auto *bridge = static_cast<agp_bridge_data *>(kzalloc(sizeof(agp_bridge_data), GFP_KERNEL));
	if (!bridge)
		return nullptr;
	INIT_LIST_HEAD(&bridge->list);
	if (list_empty(&agp_bridges))
		agp_bridge = bridge;
	return bridge;
}
EXPORT_SYMBOL(agp_alloc_bridge);

void agp_put_bridge(agp_bridge_data *bridge)
{
	kfree(bridge);
	// The bridge must already be off the list, since kfree does not unlink it. With no bridge
	// registered, the default must not keep pointing at freed memory.
	if (list_empty(&agp_bridges))
		agp_bridge = nullptr;
}
EXPORT_SYMBOL(agp_put_bridge);

// Takes ownership: each failing path frees the bridge, so the caller must not put it again. After
// success it belongs to the registry until agp_remove_bridge.
int agp_add_bridge(agp_bridge_data *bridge)
{
	if (agp_off) {
		agp_put_bridge(bridge);
		return -ENODEV;
	}
	if (!bridge->dev) {
		pr_debug("agpgart: Erk, registering with no pci_dev!\n");
		agp_put_bridge(bridge);
		return -EINVAL;
	}
	if (!try_module_get(bridge->driver->owner)) {
		dev_info(&bridge->dev->dev, "can't lock chipset driver\n");
		agp_put_bridge(bridge);
		return -EINVAL;
	}
	int error = agp_backend_initialize(bridge);
	if (error) {
		dev_info(&bridge->dev->dev, "agp_backend_initialize() failed\n");
		goto err_out;
	}
	// Tested before list_add, so it is true just for the first bridge. The bridge is linked last,
	// which keeps agp_generic_find_bridge from returning a half-built one.
	if (list_empty(&agp_bridges)) {
		error = agp_frontend_initialize();
		if (error) {
			dev_info(&bridge->dev->dev, "agp_frontend_initialize() failed\n");
			agp_backend_cleanup(bridge);
			goto err_out;
		}
		dev_info(&bridge->dev->dev, "AGP aperture is %dM @ 0x%lx\n", bridge->driver->fetch_size(),
			 bridge->gart_bus_addr);
	}
	list_add(&bridge->list, &agp_bridges);
	return 0;

err_out:
	module_put(bridge->driver->owner);
	agp_put_bridge(bridge);
	return error;
}
EXPORT_SYMBOL(agp_add_bridge);

// Leaves the bridge's memory to the caller, and reads bridge->driver at the end, so the bridge
// must not be freed before this returns.
void agp_remove_bridge(agp_bridge_data *bridge)
{
	agp_backend_cleanup(bridge);
	list_del(&bridge->list);
	if (list_empty(&agp_bridges))
		agp_frontend_cleanup();
	module_put(bridge->driver->owner);
}
EXPORT_SYMBOL(agp_remove_bridge);

// current_size is an untyped pointer into a driver's size table, and size_type says which record
// it points to. It must match, or the fields are read from the wrong places. An unlisted type
// gives 0 for both results.
void agp_size_info(const agp_bridge_data *bridge, int *size_mb, int *entries)
{
	const void *cur = bridge->current_size;
	switch (bridge->driver->size_type) {
	case U8_APER_SIZE:
		*size_mb = agp_size<aper_size_info_8>(cur)->size;
		*entries = agp_size<aper_size_info_8>(cur)->num_entries;
		return;
	case U16_APER_SIZE:
		*size_mb = agp_size<aper_size_info_16>(cur)->size;
		*entries = agp_size<aper_size_info_16>(cur)->num_entries;
		return;
	case U32_APER_SIZE:
		*size_mb = agp_size<aper_size_info_32>(cur)->size;
		*entries = agp_size<aper_size_info_32>(cur)->num_entries;
		return;
	case LVL2_APER_SIZE:
		*size_mb = agp_size<aper_size_info_lvl2>(cur)->size;
		*entries = agp_size<aper_size_info_lvl2>(cur)->num_entries;
		return;
	case FIXED_APER_SIZE:
		*size_mb = agp_size<aper_size_info_fixed>(cur)->size;
		*entries = agp_size<aper_size_info_fixed>(cur)->num_entries;
		return;
	}
	*size_mb = *entries = 0;
}

int agp_num_entries(void)
{
	int size_mb, entries;
	agp_size_info(agp_bridge, &size_mb, &entries);
	// With 65536 entries and 8 MB reserved, 2048 pages of 4 KB come off and 63488 remain. A
	// reservation larger than the aperture gives 0.
	entries -= agp_memory_reserved >> PAGE_SHIFT;
	return entries < 0 ? 0 : entries;
}
EXPORT_SYMBOL(agp_num_entries);

int agp_copy_info(agp_bridge_data *bridge, agp_kern_info *info)
{
	memset(info, 0, sizeof(*info));
	if (!bridge) {
		info->chipset = NOT_SUPPORTED;
		return -EIO;
	}
	info->version = *bridge->version;
	info->chipset = SUPPORTED;
	info->device = bridge->dev;
	info->mode = bridge->mode & ((bridge->mode & AGPSTAT_MODE_3_0) ? 0xff00ff3bu : 0xff000337u);
	info->aper_base = bridge->gart_bus_addr;
	int size_mb, entries;
	agp_size_info(agp_bridge, &size_mb, &entries);
	size_mb -= agp_memory_reserved / (1024 * 1024);
	info->aper_size = size_mb < 0 ? 0 : (size_t)size_mb;
	info->max_memory = bridge->max_memory_agp;
	info->current_memory = __atomic_load_n(&bridge->current_memory_agp.counter, __ATOMIC_SEQ_CST);
	info->cant_use_aperture = bridge->driver->cant_use_aperture;
	info->vm_ops = bridge->vm_ops;
	info->page_mask = ~0UL;
	return 0;
}
EXPORT_SYMBOL(agp_copy_info);

agp_bridge_data *agp_bridge_for(pci_dev *pdev, const agp_bridge_driver *driver, int capndx)
{
	agp_bridge_data *bridge = agp_alloc_bridge();
	if (!bridge)
		return nullptr;
	bridge->dev = pdev;
	bridge->capndx = capndx;
	bridge->driver = driver;
	// An offset of 0 stands for no AGP capability; mode then stays 0 from the zeroed allocation.
	if (capndx)
		pci_read_config_dword(pdev, capndx + PCI_AGP_STATUS, &bridge->mode);
	return bridge;
}

int agp_register_pci_driver(pci_driver *drv)
{
	if (agp_off)
		return -EINVAL;
	return __pci_register_driver(drv, nullptr, drv->name);
}

int agp_bridge_configure(agp_bridge_data *bridge)
{
	agp_bridge_focus focus(bridge);
	return bridge->driver->configure();
}

int agp_pci_suspend(pci_dev *pdev, pci_power_t state)
{
	// Configuration space may be lost in a low-power state, so it is saved first. Resume reverses
	// the order, powering up before it restores.
	pci_save_state(pdev);
	pci_set_power_state(pdev, state);
	return 0;
}

int agp_pci_resume(pci_dev *pdev)
{
	pci_set_power_state(pdev, PCI_D0);
	pci_restore_state(pdev);
	// The probe must have stored the bridge as driver data. The chipset set-up runs again on top
	// of the restored configuration space.
	return agp_bridge_configure(static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev)));
}

void agp_remove_pci_bridge(pci_dev *pdev)
{
	auto *bridge = static_cast<agp_bridge_data *>(dev_get_drvdata(&pdev->dev));
	agp_remove_bridge(bridge);
	agp_put_bridge(bridge);
}

void agp_enable(agp_bridge_data *bridge, u32 mode)
{
	if (bridge)
		bridge->driver->agp_enable(bridge, mode);
}
EXPORT_SYMBOL(agp_enable);

void agp_flush_chipset(agp_bridge_data *bridge)
{
	if (bridge && bridge->driver->chipset_flush)
		bridge->driver->chipset_flush(bridge);
}
EXPORT_SYMBOL(agp_flush_chipset);

}  // extern "C"
