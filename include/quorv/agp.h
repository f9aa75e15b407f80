// The AGP bridges' records: what a chipset driver registers, its operation table and aperture
// sizes, and the generic operations the drivers put into their tables.
#pragma once

#include <quorv/agp_backend.h>
#include <quorv/types.h>
#include <quorv/list.h>
#include <quorv/pci.h>
#include <quorv/spinlock.h>

extern "C" {
struct module;
struct page;
struct pci_dev;
struct pci_driver;

enum aper_size_type { U8_APER_SIZE, U16_APER_SIZE, U32_APER_SIZE, LVL2_APER_SIZE, FIXED_APER_SIZE };

struct gatt_mask {
	unsigned long mask;
	u32 type;
};

struct aper_size_info_8 {
	int size;
	int num_entries;
	int page_order;
	u8 size_value;
};
struct aper_size_info_16 {
	int size;
	int num_entries;
	int page_order;
	u16 size_value;
};
struct aper_size_info_32 {
	int size;
	int num_entries;
	int page_order;
	u32 size_value;
};
struct aper_size_info_lvl2 {
	int size;
	int num_entries;
	u32 size_value;
};
struct aper_size_info_fixed {
	int size;
	int num_entries;
	int page_order;
};

// Destroy-page flags.
#define AGP_PAGE_DESTROY_UNMAP 1
#define AGP_PAGE_DESTROY_FREE 2

struct agp_bridge_driver {
	module *owner;
	const void *aperture_sizes;
	int num_aperture_sizes;
	aper_size_type size_type;
	bool cant_use_aperture;
	bool needs_scratch_page;
	const gatt_mask *masks;
	int (*fetch_size)(void);
	int (*configure)(void);
	void (*agp_enable)(agp_bridge_data *bridge, u32 mode);
	void (*cleanup)(void);
	void (*tlb_flush)(agp_memory *mem);
	unsigned long (*mask_memory)(agp_bridge_data *bridge, u64 addr, int type);
	void (*cache_flush)(void);
	int (*create_gatt_table)(agp_bridge_data *bridge);
	int (*free_gatt_table)(agp_bridge_data *bridge);
	int (*insert_memory)(agp_memory *mem, long pg_start, int type);
	int (*remove_memory)(agp_memory *mem, long pg_start, int type);
	agp_memory *(*alloc_by_type)(size_t page_count, int type);
	void (*free_by_type)(agp_memory *mem);
	page *(*agp_alloc_page)(agp_bridge_data *bridge);
	int (*agp_alloc_pages)(agp_bridge_data *bridge, agp_memory *mem, size_t count);
	void (*agp_destroy_page)(page *pg, int flags);
	void (*agp_destroy_pages)(agp_memory *mem);
	int (*agp_type_to_mask_type)(agp_bridge_data *bridge, int type);
	void (*chipset_flush)(agp_bridge_data *bridge);
	int (*agp_map_page)(page *pg, u64 *ret);
	void (*agp_unmap_page)(page *pg, u64 dma);
	int (*agp_map_memory)(agp_memory *mem);
	void (*agp_unmap_memory)(agp_memory *mem);
};

struct agp_bridge_data {
	const agp_version *version;
	const agp_bridge_driver *driver;
	const vm_operations_struct *vm_ops;
	const void *previous_size;
	const void *current_size;
	void *dev_private_data;
	pci_dev *dev;
	u32 *gatt_table;
	u32 *gatt_table_real;
	unsigned long scratch_page;
	page *scratch_page_page;
	u64 scratch_page_dma;
	unsigned long gart_bus_addr;
	unsigned long gatt_bus_addr;
	u32 mode;
	chipset_type type;
	unsigned long *key_list;
	atomic_t current_memory_agp;
	atomic_t agp_in_use;
	int max_memory_agp;
	int aperture_size_idx;
	int capndx;
	int flags;
	u8 major_version;
	u8 minor_version;
	list_head list;
	u32 apbase_config;
	list_head mapped_list;
	spinlock_t mapped_lock;
};

// Errata bits of agp_bridge_data.flags.
#define AGP_ERRATA_FASTWRITES (1 << 0)
#define AGP_ERRATA_SBA (1 << 1)
#define AGP_ERRATA_1X (1 << 2)

// A match-table row for one host bridge (class 0x060000 exactly).
#define AGP_HOST_BRIDGE(vendor, device) \
	{(vendor), (device), PCI_ANY_ID, PCI_ANY_ID, 0x060000, ~0u, 0}

#define MAXKEY (4096 * 32)
#define AGP_MINOR 175

// Offsets in the AGP capability.
#define PCI_CAP_ID_AGP 0x02
#define PCI_AGP_STATUS 0x04
#define PCI_AGP_COMMAND 0x08
#define AGPNISTAT 0x0c
#define AGPCTRL 0x10
#define AGPAPSIZE 0x14
#define AGPGARTLO 0x18
#define AGPNICMD 0x20
#define AGPCTRL_APERENB (1 << 8)
#define AGPCTRL_GTLBEN (1 << 7)
#define AGP2_RESERVED_MASK 0x00fffcc8
#define AGP3_RESERVED_MASK 0x00ff00c4

#define PCI_AGP_STATUS_FW (1 << 4)
#define PCI_AGP_COMMAND_AGP (1 << 8)
#define PCI_AGP_STATUS_SBA (1 << 9)
#define PCI_AGP_STATUS_RQ_MASK 0xff000000
#define PCI_AGP_STATUS_ISOCH (1 << 17)
#define AGPSTAT_RQ_DEPTH 0xff000000
#define AGPSTAT_RQ_DEPTH_SHIFT 24
#define AGPSTAT_CAL_MASK (7 << 10)
#define AGPSTAT_ARQSZ (7 << 13)
#define AGPSTAT_ARQSZ_SHIFT 13
#define AGPSTAT_SBA (1 << 9)
#define AGPSTAT_AGP_ENABLE (1 << 8)
#define AGPSTAT_FW (1 << 4)
#define AGPSTAT_MODE_3_0 (1 << 3)
#define AGPSTAT2_1X (1 << 0)
#define AGPSTAT2_2X (1 << 1)
#define AGPSTAT2_4X (1 << 2)
#define AGPSTAT3_RSVD (1 << 2)
#define AGPSTAT3_8X (1 << 1)
#define AGPSTAT3_4X (1 << 0)

extern list_head agp_bridges;
extern const agp_version agp_current_version;
extern int agp_off;
extern int agp_try_unsupported_boot;
extern u32 *agp_gatt_table;

agp_bridge_data *agp_alloc_bridge(void);
void agp_put_bridge(agp_bridge_data *bridge);
int agp_add_bridge(agp_bridge_data *bridge);
void agp_remove_bridge(agp_bridge_data *bridge);
agp_bridge_data *agp_generic_find_bridge(pci_dev *pdev);
int agp_num_entries(void);
// Entry idx of the driver's size table.
const void *agp_size_entry(const agp_bridge_driver *drv, int idx);
// The first size of the default bridge's table encoded as code becomes its previous and
// current size; its MB, or 0 when none matches.
int agp_fetch_size_by_code(u32 code);
// The current size's MB and table entries, whatever the driver's size records.
void agp_size_info(const agp_bridge_data *bridge, int *size_mb, int *entries);
int agp_find_max(void);
int agp_rebind_memory(void);

agp_memory *agp_create_memory(int scratch_pages);
void agp_alloc_page_array(size_t size, agp_memory *mem);
void agp_free_page_array(agp_memory *mem);
void agp_free_key(int key);

int agp_generic_create_gatt_table(agp_bridge_data *bridge);
int agp_generic_free_gatt_table(agp_bridge_data *bridge);
int agp_generic_insert_memory(agp_memory *mem, long pg_start, int type);
int agp_generic_remove_memory(agp_memory *mem, long pg_start, int type);
agp_memory *agp_generic_alloc_by_type(size_t page_count, int type);
void agp_generic_free_by_type(agp_memory *curr);
agp_memory *agp_generic_alloc_user(size_t page_count, int type);
page *agp_generic_alloc_page(agp_bridge_data *bridge);
int agp_generic_alloc_pages(agp_bridge_data *bridge, agp_memory *mem, size_t num_pages);
void agp_generic_destroy_page(page *pg, int flags);
void agp_generic_destroy_pages(agp_memory *mem);
unsigned long agp_generic_mask_memory(agp_bridge_data *bridge, u64 addr, int type);
int agp_generic_type_to_mask_type(agp_bridge_data *bridge, int type);
void global_cache_flush(void);

extern const aper_size_info_16 agp3_generic_sizes[11];
int agp3_generic_fetch_size(void);
int agp3_generic_configure(void);
void agp3_generic_tlbflush(agp_memory *mem);
void agp3_generic_cleanup(void);

// Mode negotiation and the isochronous set-up.
void get_agp_version(agp_bridge_data *bridge);
u32 agp_collect_device_status(agp_bridge_data *bridge, u32 requested_mode, u32 bridge_agpstat);
void agp_device_command(u32 bridge_agpstat, bool agp_v3);
void agp_generic_enable(agp_bridge_data *bridge, u32 requested_mode);
int agp_3_5_enable(agp_bridge_data *bridge);

// /dev/agpgart, made with the first bridge and removed with the last.
int agp_frontend_initialize(void);
void agp_frontend_cleanup(void);

// The pages' bus addresses as table entries take them.
u64 agp_page_to_phys(page *pg);
}

// The chipset-driver pattern: a bridge record for pdev with the driver's table, its AGP
// capability and status; and the removal that undoes the registration.
extern "C" agp_bridge_data *agp_bridge_for(pci_dev *pdev, const agp_bridge_driver *driver, int capndx);
extern "C" void agp_remove_pci_bridge(pci_dev *pdev);
// The chipset's set-up run again on its own bridge (the default one may be another).
extern "C" int agp_bridge_configure(agp_bridge_data *bridge);
// Sleep for a bridge whose configuration space the PCI layer keeps: saved, then the power
// state; waking: D0, the saved configuration back, then the chipset set up again.
extern "C" int agp_pci_suspend(pci_dev *pdev, pci_power_t state);
extern "C" int agp_pci_resume(pci_dev *pdev);
// Registers a chipset driver unless "agp=off" (then -EINVAL).
extern "C" int agp_register_pci_driver(pci_driver *drv);

// The size record currently in use, typed as the driver's table is.
template <typename T> inline const T *agp_size(const void *p) { return static_cast<const T *>(p); }

// A single-table bridge's operation table: the generic backend operations (one-level table in
// system memory, generic pages, the global cache flush, generic mode negotiation) with the
// chipset's own sizes, set-up and flushes.
constexpr agp_bridge_driver agp_single_table(const void *sizes, int num_sizes, aper_size_type type,
	const gatt_mask *masks, int (*fetch)(void), int (*configure)(void), void (*cleanup)(void),
	void (*tlb_flush)(agp_memory *), void (*chipset_flush)(agp_bridge_data *) = nullptr)
{
	agp_bridge_driver d{};
	d.aperture_sizes = sizes;
	d.num_aperture_sizes = num_sizes;
	d.size_type = type;
	d.masks = masks;
	d.fetch_size = fetch;
	d.configure = configure;
	d.agp_enable = agp_generic_enable;
	d.cleanup = cleanup;
	d.tlb_flush = tlb_flush;
	d.mask_memory = agp_generic_mask_memory;
	d.cache_flush = global_cache_flush;
	d.create_gatt_table = agp_generic_create_gatt_table;
	d.free_gatt_table = agp_generic_free_gatt_table;
	d.insert_memory = agp_generic_insert_memory;
	d.remove_memory = agp_generic_remove_memory;
	d.alloc_by_type = agp_generic_alloc_by_type;
	d.free_by_type = agp_generic_free_by_type;
	d.agp_alloc_page = agp_generic_alloc_page;
	d.agp_alloc_pages = agp_generic_alloc_pages;
	d.agp_destroy_page = agp_generic_destroy_page;
	d.agp_destroy_pages = agp_generic_destroy_pages;
	d.agp_type_to_mask_type = agp_generic_type_to_mask_type;
	d.chipset_flush = chipset_flush;
	return d;
}
