// PCI: configuration access, the bus and device records, drivers and their matching, and the
// services drivers call on a device.
#pragma once

#include <quorv/device.h>
#include <quorv/ioport.h>
#include <quorv/list.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

#include <stddef.h>

#define PCI_ANY_ID (~0U)

// A function's address: device in bits 7..3, function in bits 2..0.
#define PCI_DEVFN(slot, func) ((((slot) & 0x1f) << 3) | ((func) & 0x07))
#define PCI_SLOT(devfn) (((devfn) >> 3) & 0x1f)
#define PCI_FUNC(devfn) ((devfn) & 0x07)

// Status codes of configuration accesses.
#define PCIBIOS_SUCCESSFUL 0x00
#define PCIBIOS_DEVICE_NOT_FOUND 0x86
#define PCIBIOS_BAD_REGISTER_NUMBER 0x87

// Configuration header registers.
#define PCI_VENDOR_ID 0x00
#define PCI_DEVICE_ID 0x02
#define PCI_COMMAND 0x04
#define PCI_COMMAND_IO 0x0001
#define PCI_COMMAND_MEMORY 0x0002
#define PCI_COMMAND_MASTER 0x0004
#define PCI_COMMAND_INVALIDATE 0x0010
#define PCI_COMMAND_INTX_DISABLE 0x0400
#define PCI_STATUS 0x06
#define PCI_STATUS_CAP_LIST 0x0010
#define PCI_CLASS_REVISION 0x08
#define PCI_CLASS_PROG 0x09
#define PCI_CLASS_DEVICE 0x0a
#define PCI_CACHE_LINE_SIZE 0x0c
#define PCI_LATENCY_TIMER 0x0d
#define PCI_HEADER_TYPE 0x0e
#define PCI_HEADER_TYPE_NORMAL 0
#define PCI_HEADER_TYPE_BRIDGE 1
#define PCI_HEADER_TYPE_CARDBUS 2
#define PCI_BASE_ADDRESS_0 0x10
#define PCI_BASE_ADDRESS_SPACE_IO 0x01
#define PCI_BASE_ADDRESS_MEM_TYPE_MASK 0x06
#define PCI_BASE_ADDRESS_MEM_TYPE_64 0x04
#define PCI_BASE_ADDRESS_MEM_PREFETCH 0x08
#define PCI_BASE_ADDRESS_MEM_MASK (~0x0fU)
#define PCI_BASE_ADDRESS_IO_MASK (~0x03U)
#define PCI_SUBSYSTEM_VENDOR_ID 0x2c
#define PCI_SUBSYSTEM_ID 0x2e
#define PCI_ROM_ADDRESS 0x30
#define PCI_ROM_ADDRESS_ENABLE 0x01
#define PCI_ROM_ADDRESS_MASK (~0x7ffU)
#define PCI_CAPABILITY_LIST 0x34
#define PCI_INTERRUPT_LINE 0x3c
#define PCI_INTERRUPT_PIN 0x3d
// Bridges.
#define PCI_PRIMARY_BUS 0x18
#define PCI_SECONDARY_BUS 0x19
#define PCI_SUBORDINATE_BUS 0x1a
#define PCI_IO_BASE 0x1c
#define PCI_IO_LIMIT 0x1d
#define PCI_MEMORY_BASE 0x20
#define PCI_MEMORY_LIMIT 0x22
#define PCI_PREF_MEMORY_BASE 0x24
#define PCI_PREF_MEMORY_LIMIT 0x26
#define PCI_PREF_BASE_UPPER32 0x28
#define PCI_PREF_LIMIT_UPPER32 0x2c
#define PCI_IO_BASE_UPPER16 0x30
#define PCI_IO_LIMIT_UPPER16 0x32
#define PCI_ROM_ADDRESS1 0x38
#define PCI_BRIDGE_CONTROL 0x3e
#define PCI_BRIDGE_CTL_MASTER_ABORT 0x20
#define PCI_BRIDGE_CTL_BUS_RESET 0x40
#define PCI_BRIDGE_CTL_VGA 0x08
#define PCI_BRIDGE_CTL_ISA 0x04
// CardBus bridges.
#define PCI_CB_CAPABILITY_LIST 0x14
#define PCI_CB_SUBSYSTEM_VENDOR_ID 0x40
#define PCI_CB_SUBSYSTEM_ID 0x42

// Capability ids.
#define PCI_CAP_ID_PM 0x01
#define PCI_CAP_ID_VPD 0x03
#define PCI_CAP_ID_MSI 0x05
#define PCI_CAP_ID_PCIX 0x07
#define PCI_CAP_ID_HT 0x08
#define PCI_CAP_ID_EXP 0x10
#define PCI_CAP_ID_MSIX 0x11
#define PCI_FIND_CAP_TTL 48
#define PCI_CAP_LIST_NEXT 1
#define PCI_EXP_FLAGS 2
#define PCI_EXP_DEVCAP 4
#define PCI_EXP_DEVCTL 8
#define PCI_EXP_LNKCAP 0x0c
#define PCI_EXP_LNKCTL 0x10
#define PCI_EXP_LNKSTA 0x12
#define PCI_EXP_DEVCTL2 0x28
#define PCI_EXP_DEVSTA 0x0a
#define PCI_EXP_RTCTL 0x1c
#define PCI_X_CMD 2
#define PCI_EXP_FLAGS_TYPE 0x00f0
#define PCI_EXP_FLAGS_SLOT 0x0100
#define PCI_EXP_SLTCAP 0x14
#define PCI_EXP_SLTCAP_HPC 0x00000040
#define PCI_X_STATUS 4
#define PCI_X_STATUS_266MHZ 0x40000000
#define PCI_X_STATUS_533MHZ 0x80000000
#define PCI_CFG_SPACE_SIZE 256
#define PCI_CFG_SPACE_EXP_SIZE 4096

// Classes (the class code shifted right by 8).
#define PCI_BASE_CLASS_BRIDGE 0x06
#define PCI_CLASS_STORAGE_IDE 0x0101
#define PCI_CLASS_DISPLAY_VGA 0x0300
#define PCI_CLASS_BRIDGE_HOST 0x0600
#define PCI_CLASS_BRIDGE_PCI 0x0604
#define PCI_CLASS_BRIDGE_CARDBUS 0x0607

// Resource slots of a device.
#define PCI_STD_RESOURCES 0
#define PCI_STD_RESOURCE_END 5
#define PCI_ROM_RESOURCE 6
#define PCI_IOV_RESOURCES 7
#define PCI_BRIDGE_RESOURCES 13
#define PCI_NUM_RESOURCES 18
#define PCI_BUS_NUM_RESOURCES 16
#define DEVICE_COUNT_RESOURCE 17

// Power states.
#define PCI_D0 0
#define PCI_D3cold 4
#define PCI_UNKNOWN 5
#define PCI_D1 1
#define PCI_D2 2
#define PCI_D3hot 3
#define PCI_POWER_ERROR (-1)
typedef int pci_power_t;

// The power-management capability.
#define PCI_PM_PMC 2
#define PCI_PM_CAP_VER_MASK 0x0007
#define PCI_PM_CAP_D1 0x0200
#define PCI_PM_CAP_D2 0x0400
#define PCI_PM_CAP_PME_MASK 0xf800
#define PCI_PM_CAP_PME_SHIFT 11
#define PCI_PM_CTRL 4
#define PCI_PM_CTRL_STATE_MASK 0x0003
#define PCI_PM_CTRL_NO_SOFT_RESET 0x0008
#define PCI_PM_CTRL_PME_ENABLE 0x0100
#define PCI_PM_CTRL_PME_STATUS 0x8000
// A quirk forbids D3.
#define PCI_DEV_FLAGS_NO_D3 2

#define pci_channel_io_normal 1
#define pci_channel_io_frozen 2
#define pci_channel_io_perm_failure 3
typedef int pci_channel_state_t;

// What a driver answers at each step of error recovery.
typedef unsigned int pci_ers_result_t;
#define PCI_ERS_RESULT_NONE 1
#define PCI_ERS_RESULT_CAN_RECOVER 2
#define PCI_ERS_RESULT_NEED_RESET 3
#define PCI_ERS_RESULT_DISCONNECT 4
#define PCI_ERS_RESULT_RECOVERED 5

// PCI Express port types (capability flags bits 7..4) and extended capabilities.
#define PCI_EXP_TYPE_ENDPOINT 0x0
#define PCI_EXP_TYPE_LEG_END 0x1
#define PCI_EXP_TYPE_ROOT_PORT 0x4
#define PCI_EXP_TYPE_UPSTREAM 0x5
#define PCI_EXP_TYPE_DOWNSTREAM 0x6
#define PCI_EXP_TYPE_PCI_BRIDGE 0x7
#define PCI_EXP_FLAGS_IRQ 0x3e00
#define PCI_EXT_CAP_ID_ERR 1
#define PCI_EXT_CAP_ID_VC 2
#define PCI_EXT_CAP_ID_ATS 15
#define PCI_EXT_CAP_ID_SRIOV 16
#define PCI_EXP_TYPE_RC_END 0x9
#define PCI_ERR_ROOT_STATUS 0x30

#define PCI_BUS_FLAGS_NO_MSI 1
#define PCI_BUS_FLAGS_NO_MMRBC 2

extern "C" {
struct pci_bus;
struct pci_dev;
struct pci_driver;
struct proc_dir_entry;
struct bin_attribute;

// How a bus reaches its functions' configuration space.
struct pci_ops {
	int (*read)(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
	int (*write)(pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
};

// What an x86 root bus carries for its access method.
struct pci_sysdata {
	int domain;
	int node;
};

struct pci_bus {
	list_head node;      // in the parent's children, or in pci_root_buses
	pci_bus *parent;     // null for a root bus
	list_head children;
	list_head devices;   // in scan order
	pci_dev *self;       // the bridge leading here, null for a root bus
	list_head slots;
	resource *resource[PCI_BUS_NUM_RESOURCES];
	const pci_ops *ops;
	void *sysdata;
	proc_dir_entry *procdir;
	unsigned char number;
	unsigned char primary;
	unsigned char secondary;
	unsigned char subordinate;
	char name[48];
	unsigned short bridge_ctl;
	unsigned short bus_flags;
	device *bridge;      // the bus's parent in the device model
	device dev;          // the bus's own device, class "pci_bus"
	// The sysfs legacy port and memory files; this architecture creates neither.
	bin_attribute *legacy_io;
	bin_attribute *legacy_mem;
	unsigned int is_added : 1;
};

struct pci_vpd;
struct pci_vpd_ops {
	ssize_t (*read)(pci_dev *dev, loff_t pos, size_t count, void *buf);
	ssize_t (*write)(pci_dev *dev, loff_t pos, size_t count, const void *buf);
	void (*release)(pci_dev *dev);
};
struct pci_vpd {
	u32 len;  // bytes of VPD space shown
	const pci_vpd_ops *ops;
	bin_attribute *attr;  // the sysfs "vpd" file, when it exists
};

struct pci_dev {
	list_head bus_list;
	pci_bus *bus;
	pci_bus *subordinate;  // the bus behind a bridge
	void *sysdata;
	proc_dir_entry *procent;
	void *slot;
	unsigned int devfn;
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
	unsigned int class_;   // `class` is a C++ keyword: the 24-bit class code
	u8 revision;
	u8 hdr_type;
	u8 pcie_type;
	u8 rom_base_reg;
	u8 pin;
	pci_driver *driver;
	u64 dma_mask;
	device_dma_parameters dma_parms;
	int error_state;
	struct device dev;
	int cfg_size;
	unsigned int irq;
	int current_state;
	resource resource[DEVICE_COUNT_RESOURCE + 1];
	unsigned int transparent : 1;
	unsigned int multifunction : 1;
	unsigned int is_added : 1;
	unsigned int is_busmaster : 1;
	unsigned int no_msi : 1;
	unsigned int block_ucfg_access : 1;
	unsigned int msi_enabled : 1;
	unsigned int msix_enabled : 1;
	unsigned int ari_enabled : 1;
	unsigned int is_managed : 1;
	unsigned int is_pcie : 1;
	unsigned int state_saved : 1;
	unsigned int is_hotplug_bridge : 1;
	unsigned int broken_parity_status : 1;
	unsigned int dev_flags;
	unsigned int irq_reroute_variant : 2;  // 1: the interrupt goes to the Intel boot interrupt
	atomic_t enable_cnt;
	u32 saved_config_space[16];
	list_head saved_cap_space;  // pci_cap_saved_state buffers, allocated when the device is added
	bin_attribute *res_attr[DEVICE_COUNT_RESOURCE];     // the resourceN files
	bin_attribute *res_attr_wc[DEVICE_COUNT_RESOURCE];  // the resourceN_wc files
	pci_vpd *vpd;
	list_head msi_list;  // its message interrupts' descriptors, in table order
	bin_attribute *rom_attr;  // the "rom" file, when the function has a ROM
	int rom_attr_enabled;     // reads of "rom" allowed
	int pm_cap;  // offset of the power-management capability, 0 for none
	unsigned int pme_support : 5;  // PME# possible from D0, D1, D2, D3hot, D3cold
	unsigned int d1_support : 1;
	unsigned int d2_support : 1;
	unsigned int no_d1d2 : 1;  // it, or the bridge above it, must not use D1 and D2
	unsigned int wakeup_prepared : 1;
	unsigned int reset_fn : 1;  // a reset method applies: the "reset" file exists
	unsigned int is_physfn : 1;  // an SR-IOV physical function
	unsigned int is_virtfn : 1;  // a virtual function of physfn
	union {
		struct pci_sriov *sriov;  // a physical function's
		pci_dev *physfn;  // a virtual function's
	};
	struct pci_ats *ats;  // address translation services, when switched on
	struct pcie_link_state *link_state;  // a root or downstream port's link below it
};

static inline pci_dev *to_pci_dev(device *d)
{
	return reinterpret_cast<pci_dev *>(reinterpret_cast<char *>(d) - offsetof(pci_dev, dev));
}
static inline pci_bus *to_pci_bus(device *d)
{
	return reinterpret_cast<pci_bus *>(reinterpret_cast<char *>(d) - offsetof(pci_bus, dev));
}
static inline int pci_domain_nr(const pci_bus *bus)
{
	return bus->sysdata ? static_cast<pci_sysdata *>(bus->sysdata)->domain : 0;
}
static inline const char *pci_name(pci_dev *dev) { return dev_name(&dev->dev); }
static inline bool pci_is_root_bus(const pci_bus *bus) { return !bus->parent; }
// The display the firmware booted on: the final fix-up that found it marked its ROM resource
// as the shadow copy of the video ROM.
static inline bool pci_is_boot_display(const pci_dev *pdev)
{
	return pdev->resource[PCI_ROM_RESOURCE].flags & RES_ROM_SHADOW;
}

#define pci_resource_start(dev, bar) ((dev)->resource[(bar)].start)
#define pci_resource_end(dev, bar) ((dev)->resource[(bar)].end)
#define pci_resource_flags(dev, bar) ((dev)->resource[(bar)].flags)
#define pci_resource_len(dev, bar)                                                       \
	((pci_resource_start((dev), (bar)) == 0 && pci_resource_end((dev), (bar)) == 0)   \
			? 0                                                                \
			: (pci_resource_end((dev), (bar)) - pci_resource_start((dev), (bar)) + 1))

// Drivers.
struct pci_device_id {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class_, class_mask;
	unsigned long driver_data;
};

struct pci_dynids {
	spinlock_t lock;
	list_head list;
};

struct pci_driver {
	list_head node;
	const char *name;
	const pci_device_id *id_table;
	int (*probe)(pci_dev *dev, const pci_device_id *id);
	void (*remove)(pci_dev *dev);
	int (*suspend)(pci_dev *dev, pm_message_t state);
	int (*suspend_late)(pci_dev *dev, pm_message_t state);
	int (*resume_early)(pci_dev *dev);
	int (*resume)(pci_dev *dev);
	void (*shutdown)(pci_dev *dev);
	const struct pci_error_handlers *err_handler;
	device_driver driver;
	pci_dynids dynids;
};

// A driver's part in error recovery; a missing slot takes no part in that step.
struct pci_error_handlers {
	pci_ers_result_t (*error_detected)(pci_dev *dev, pci_channel_state_t error);
	pci_ers_result_t (*mmio_enabled)(pci_dev *dev);
	pci_ers_result_t (*link_reset)(pci_dev *dev);
	pci_ers_result_t (*slot_reset)(pci_dev *dev);
	void (*resume)(pci_dev *dev);
};

static inline pci_driver *to_pci_driver(device_driver *drv)
{
	return reinterpret_cast<pci_driver *>(reinterpret_cast<char *>(drv) - offsetof(pci_driver, driver));
}

#define PCI_DEVICE(vend, dev) \
	.vendor = (vend), .device = (dev), .subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

extern bus_type pci_bus_type;
extern list_head pci_root_buses;
extern rw_semaphore pci_bus_sem;
extern spinlock_t pci_lock;
extern class_ pcibus_class;
extern pci_driver pci_compat_driver;

// Configuration access.
int pci_bus_read_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 *val);
int pci_bus_read_config_word(pci_bus *bus, unsigned int devfn, int where, u16 *val);
int pci_bus_read_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 *val);
int pci_bus_write_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 val);
int pci_bus_write_config_word(pci_bus *bus, unsigned int devfn, int where, u16 val);
int pci_bus_write_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 val);
int pci_read_config_byte(pci_dev *dev, int where, u8 *val);
int pci_read_config_word(pci_dev *dev, int where, u16 *val);
int pci_read_config_dword(pci_dev *dev, int where, u32 *val);
int pci_write_config_byte(pci_dev *dev, int where, u8 val);
int pci_write_config_word(pci_dev *dev, int where, u16 val);
int pci_write_config_dword(pci_dev *dev, int where, u32 val);
const pci_ops *pci_bus_set_ops(pci_bus *bus, const pci_ops *ops);
int pci_user_read_config_byte(pci_dev *dev, int where, u8 *val);
int pci_user_read_config_word(pci_dev *dev, int where, u16 *val);
int pci_user_read_config_dword(pci_dev *dev, int where, u32 *val);
int pci_user_write_config_byte(pci_dev *dev, int where, u8 val);
int pci_user_write_config_word(pci_dev *dev, int where, u16 val);
int pci_user_write_config_dword(pci_dev *dev, int where, u32 val);
void pci_block_user_cfg_access(pci_dev *dev);
void pci_unblock_user_cfg_access(pci_dev *dev);
// Vital product data: bytes moved or a negative error; -ENODEV without the capability.
ssize_t pci_read_vpd(pci_dev *dev, loff_t pos, size_t count, void *buf);
ssize_t pci_write_vpd(pci_dev *dev, loff_t pos, size_t count, const void *buf);
int pci_vpd_truncate(pci_dev *dev, size_t size);
int pci_vpd_pci22_init(pci_dev *dev);
void pci_vpd_release(pci_dev *dev);

// Enumeration.
pci_bus *pci_create_bus(device *parent, int bus, const pci_ops *ops, void *sysdata);
pci_bus *pci_scan_bus_parented(device *parent, int bus, const pci_ops *ops, void *sysdata);
unsigned int pci_scan_child_bus(pci_bus *bus);
int pci_scan_slot(pci_bus *bus, int devfn);
pci_dev *pci_scan_single_device(pci_bus *bus, int devfn);
int pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass);
pci_bus *pci_add_new_bus(pci_bus *parent, pci_dev *dev, int busnr);
void pci_device_add(pci_dev *dev, pci_bus *bus);
pci_dev *alloc_pci_dev(void);
int pci_setup_device(pci_dev *dev);
int pci_cfg_space_size(pci_dev *dev);
int pci_cfg_space_size_ext(pci_dev *dev);
void pci_read_bridge_bases(pci_bus *child);
int __pci_read_base(pci_dev *dev, int type, resource *res, unsigned int pos);
void pci_bus_add_devices(pci_bus *bus);
int pci_bus_add_device(pci_dev *dev);
int pci_bus_add_child(pci_bus *bus);
unsigned int pci_rescan_bus(pci_bus *bus);
unsigned int pci_do_scan_bus(pci_bus *bus);
void pci_remove_bus_device(pci_dev *dev);
void pci_stop_bus_device(pci_dev *dev);
void pci_remove_behind_bridge(pci_dev *dev);
void pci_remove_bus(pci_bus *bus);
void pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *, void *), void *userdata);
unsigned char pci_bus_max_busnr(pci_bus *bus);
int no_pci_devices(void);
void pci_enable_bridges(pci_bus *bus);
void pci_sort_breadthfirst(void);
int pcibus_class_init(void);

// How __pci_read_base reads a register.
enum pci_bar_type {
	pci_bar_unknown = 0,
	pci_bar_io = 1,
	pci_bar_mem32 = 2,
	pci_bar_mem64 = 3,
};

// Drivers, matching and lookup.
int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name);
void pci_unregister_driver(pci_driver *drv);
const pci_device_id *pci_match_id(const pci_device_id *ids, pci_dev *dev);
const pci_device_id *pci_match_device(pci_driver *drv, pci_dev *dev);
int pci_add_dynid(pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
	unsigned int subdevice, unsigned int class_, unsigned int class_mask, unsigned long driver_data);
pci_dev *pci_dev_get(pci_dev *dev);
void pci_dev_put(pci_dev *dev);
pci_driver *pci_dev_driver(const pci_dev *dev);
pci_dev *pci_find_upstream_pcie_bridge(pci_dev *pdev);

struct hotplug_slot;

// A physical slot: its objects live in /sys/bus/pci/slots.
struct pci_slot {
	pci_bus *bus;
	list_head list;  // in the bus's slots
	hotplug_slot *hotplug;  // the hot-plug driver's record, null for none
	unsigned char number;
	kobject kobj;
};
extern kset *pci_slots_kset;
pci_slot *pci_create_slot(pci_bus *parent, int slot_nr, const char *name, hotplug_slot *hotplug);
void pci_destroy_slot(pci_slot *slot);
void pci_renumber_slot(pci_slot *slot, int slot_nr);
int pci_slot_init(void);
pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
	unsigned int ss_device, pci_dev *from);
pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from);
pci_dev *pci_get_class(unsigned int class_, pci_dev *from);
pci_dev *pci_get_slot(pci_bus *bus, unsigned int devfn);
pci_dev *pci_get_bus_and_slot(unsigned int bus, unsigned int devfn);
int pci_dev_present(const pci_device_id *ids);
pci_dev *pci_find_device(unsigned int vendor, unsigned int device, pci_dev *from);
pci_bus *pci_find_next_bus(const pci_bus *from);
pci_bus *pci_find_bus(int domain, int busnr);
int pci_driver_init(void);
int pci_uevent(device *dev, kobj_uevent_env *env);

// Device operations.
int pci_find_capability(pci_dev *dev, int cap);
int pci_find_next_capability(pci_dev *dev, u8 pos, int cap);
int pci_bus_find_capability(pci_bus *bus, unsigned int devfn, int cap);
int pci_find_ext_capability(pci_dev *dev, int cap);
int pci_enable_device(pci_dev *dev);
int pci_enable_device_io(pci_dev *dev);
int pci_enable_device_mem(pci_dev *dev);
void pci_disable_device(pci_dev *dev);
void pci_set_master(pci_dev *dev);
void pci_clear_master(pci_dev *dev);
void pci_intx(pci_dev *dev, int enable);
void pci_msi_off(pci_dev *dev);
int pci_select_bars(pci_dev *dev, unsigned long flags);
int pci_resource_bar(pci_dev *dev, int resno, enum pci_bar_type *type);
int pci_request_region(pci_dev *dev, int bar, const char *name);
void pci_release_region(pci_dev *dev, int bar);
int pci_request_selected_regions(pci_dev *dev, int mask, const char *name);
void pci_release_selected_regions(pci_dev *dev, int mask);
int pci_request_regions(pci_dev *dev, const char *name);
void pci_release_regions(pci_dev *dev);
u8 pci_swizzle_interrupt_pin(pci_dev *dev, u8 pin);
int pci_get_interrupt_pin(pci_dev *dev, pci_dev **bridge);
u8 pci_common_swizzle(pci_dev *dev, u8 *pinp);
int pci_request_region_exclusive(pci_dev *dev, int bar, const char *name);
int pci_request_selected_regions_exclusive(pci_dev *dev, int mask, const char *name);
int pci_request_regions_exclusive(pci_dev *dev, const char *name);
int pci_find_ht_capability(pci_dev *dev, int ht_cap);
int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap);
int pci_set_mwi(pci_dev *dev);
int pci_try_set_mwi(pci_dev *dev);
void pci_clear_mwi(pci_dev *dev);
int pci_set_dma_max_seg_size(pci_dev *dev, unsigned int size);
// The device's streaming and coherent DMA masks: -EIO for a mask the platform cannot serve.
int pci_set_dma_mask(pci_dev *dev, u64 mask);
int pci_set_consistent_dma_mask(pci_dev *dev, u64 mask);
int pci_set_dma_seg_boundary(pci_dev *dev, unsigned long mask);
void *pci_ioremap_bar(pci_dev *pdev, int bar);
void pci_register_set_vga_state(int (*func)(pci_dev *, bool, unsigned int, bool));
int pci_set_vga_state(pci_dev *dev, bool decode, unsigned int command_bits, bool change_bridge);
int pcie_get_readrq(pci_dev *dev);
int pcie_set_readrq(pci_dev *dev, int rq);
int pcix_get_max_mmrbc(pci_dev *dev);
int pcix_get_mmrbc(pci_dev *dev);
int pcix_set_mmrbc(pci_dev *dev, int mmrbc);
void pci_enable_ari(pci_dev *dev);
int pci_set_pcie_reset_state(pci_dev *dev, int state);
void pci_fixup_cardbus(pci_bus *bus);
// Enabling again after a resume, and the hardware disable that keeps the count.
int pci_reenable_device(pci_dev *dev);
void pci_disable_enabled_device(pci_dev *dev);
// Managed enabling: undone when the driver detaches, unless pinned.
int pcim_enable_device(pci_dev *pdev);
void pcim_pin_device(pci_dev *pdev);

// Power states.
struct pci_platform_pm_ops {
	bool (*is_manageable)(pci_dev *dev);
	int (*set_state)(pci_dev *dev, pci_power_t state);
	pci_power_t (*choose_state)(pci_dev *dev);
	bool (*can_wakeup)(pci_dev *dev);
	int (*sleep_wake)(pci_dev *dev, bool enable);
};
int pci_set_platform_pm(pci_platform_pm_ops *ops);
void pci_pm_init(pci_dev *dev);
void platform_pci_wakeup_init(pci_dev *dev);
int pci_set_power_state(pci_dev *dev, pci_power_t state);
void pci_update_current_state(pci_dev *dev, pci_power_t state);
pci_power_t pci_choose_state(pci_dev *dev, pm_message_t state);
bool pci_pme_capable(pci_dev *dev, pci_power_t state);
void pci_pme_active(pci_dev *dev, bool enable);
int pci_enable_wake(pci_dev *dev, pci_power_t state, bool enable);
int pci_wake_from_d3(pci_dev *dev, bool enable);
pci_power_t pci_target_state(pci_dev *dev);
int pci_prepare_to_sleep(pci_dev *dev);
int pci_back_from_sleep(pci_dev *dev);
// The PCI bus type's system-sleep callbacks around each driver's own.
extern const dev_pm_ops pci_dev_pm_ops;
void pci_device_shutdown(device *dev);
extern unsigned int pci_pm_d3_delay;

// The configuration header saved and written back; resetting one function.
int pci_save_state(pci_dev *dev);
// A capability's registers kept across save and restore: data holds 16-bit words.
struct pci_cap_saved_state {
	list_head next;
	char cap_nr;
	u16 data[];
};
// The save buffers of the PCI Express (7 words) and PCI-X (1 word) capabilities a device has;
// the device works without one it cannot get.
void pci_allocate_cap_save_buffers(pci_dev *dev);
void pci_free_cap_save_buffers(pci_dev *dev);
pci_cap_saved_state *pci_find_saved_cap(pci_dev *dev, char cap);
int pci_save_pcie_state(pci_dev *dev);
void pci_restore_pcie_state(pci_dev *dev);
int pci_save_pcix_state(pci_dev *dev);
void pci_restore_pcix_state(pci_dev *dev);
int pci_restore_state(pci_dev *dev);
int pci_restore_standard_config(pci_dev *dev);
int pci_reset_function(pci_dev *dev);
int __pci_reset_function(pci_dev *dev);
int pci_probe_reset_function(pci_dev *dev);

// Resources the firmware placed.
resource *pci_find_parent_resource(const pci_dev *dev, resource *res);
int pci_claim_resource(pci_dev *dev, int resource_no);

// Placing resources: a bus's resources in assignment order, bridge windows sized from what lies
// behind them, addresses for what the firmware left unplaced.
struct resource_list {
	resource_list *next;
	resource *res;
	pci_dev *dev;
};
int pci_bus_alloc_resource(pci_bus *bus, resource *res, resource_size_t size, resource_size_t align,
	resource_size_t min, unsigned int type_mask, resource_alignf alignf, void *alignf_data);
int pci_assign_resource(pci_dev *dev, int resno);
void pci_update_resource(pci_dev *dev, int resno);
int pci_enable_resources(pci_dev *dev, int mask);
resource_size_t pci_resource_alignment(pci_dev *dev, resource *res);
void pdev_sort_resources(pci_dev *dev, resource_list *head);
void pci_bus_size_bridges(pci_bus *bus);
void pci_bus_assign_resources(pci_bus *bus);
void pci_assign_unassigned_resources(void);
void pci_setup_cardbus(pci_bus *bus);
void pci_bus_dump_resources(pci_bus *bus);
void pci_disable_bridge_window(pci_dev *dev);
void pcibios_align_resource(void *data, resource *res, resource_size_t size, resource_size_t align);
extern int pcibios_max_latency;

// Expansion ROMs.
void *pci_map_rom(pci_dev *pdev, size_t *size);
void pci_unmap_rom(pci_dev *pdev, void *rom);
int pci_enable_rom(pci_dev *pdev);
void pci_disable_rom(pci_dev *pdev);
size_t pci_get_rom_size(pci_dev *pdev, void *rom, size_t size);
void pci_cleanup_rom(pci_dev *pdev);

// The per-device alignment override ("pci=resource_alignment=" and the bus attribute).
ssize_t pci_set_resource_alignment_param(const char *buf, size_t count);
ssize_t pci_get_resource_alignment_param(char *buf, size_t size);
resource_size_t pci_specified_resource_alignment(pci_dev *dev);
int pci_is_reassigndev(pci_dev *dev);

// Boot options and the hooks the platform supplies.
int pci_setup(char *str);
char *pcibios_setup(char *str);
void pcibios_fixup_bus(pci_bus *bus);
int pcibios_enable_device(pci_dev *dev, int mask);
void pcibios_disable_device(pci_dev *dev);
int pcibios_assign_all_busses(void);
void pcibios_set_master(pci_dev *dev);
extern unsigned int pci_cache_line_size;
extern int pci_domains_supported;
extern unsigned long pci_cardbus_io_size;
extern unsigned long pci_cardbus_mem_size;
extern unsigned long pci_hotplug_io_size;
extern unsigned long pci_hotplug_mem_size;
extern int pci_msi_enable;
extern int pcie_aer_disable;

// The quirk table: entries gathered by the build into one read-only run per phase; 0xffff in
// vendor or device matches any value.
struct pci_fixup {
	u16 vendor, device;
	void (*hook)(pci_dev *dev);
};

enum pci_fixup_pass {
	pci_fixup_early,  // after the class and revision are read
	pci_fixup_header,  // after the header is parsed
	pci_fixup_final,  // once, for every device present at boot
	pci_fixup_enable,  // when a driver enables it
	pci_fixup_resume,
	pci_fixup_suspend,
	pci_fixup_resume_early,
};

// Runs every hook of the phase's run that matches dev, in table order.
void pci_fixup_device(enum pci_fixup_pass pass, pci_dev *dev);
int pci_apply_final_quirks(void);
// Chipset limits for drivers doing direct transfers between devices (PCIPCI_ bits), and
// whether a bridge hangs under ISA DMA.
extern int pci_pci_problems;
extern int isa_dma_bridge_buggy;
}

#define PCIPCI_FAIL 1
#define PCIPCI_TRITON 2
#define PCIPCI_NATOMA 4
#define PCIPCI_VIAETBF 8
#define PCIPCI_VSFX 16
#define PCIPCI_ALIMAGIK 32
#define PCIAGP_FAIL 64

#define PCI_FIXUP_CAT2(a, b) a##b
#define PCI_FIXUP_CAT(a, b) PCI_FIXUP_CAT2(a, b)
// Entries stay in the order they are declared in (the compiler would emit them reversed).
#if defined(__clang__)
#define PCI_FIXUP_IN_ORDER
#else
#define PCI_FIXUP_IN_ORDER no_reorder,
#endif
// One entry of a phase's run; the section's name gives the run its bounds.
#define DECLARE_PCI_FIXUP_SECTION(sec, vendor, device, hook)                                          \
	__attribute__((PCI_FIXUP_IN_ORDER used, section(#sec), aligned(4))) const pci_fixup PCI_FIXUP_CAT(          \
		__pci_fixup_, __COUNTER__) = {(u16)(vendor), (u16)(device), hook}
#define DECLARE_PCI_FIXUP_EARLY(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_early, vendor, device, hook)
#define DECLARE_PCI_FIXUP_HEADER(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_header, vendor, device, hook)
#define DECLARE_PCI_FIXUP_FINAL(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_final, vendor, device, hook)
#define DECLARE_PCI_FIXUP_ENABLE(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_enable, vendor, device, hook)
#define DECLARE_PCI_FIXUP_RESUME(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_resume, vendor, device, hook)
#define DECLARE_PCI_FIXUP_RESUME_EARLY(vendor, device, hook) \
	DECLARE_PCI_FIXUP_SECTION(pci_fixups_resume_early, vendor, device, hook)
#define DECLARE_PCI_FIXUP_SUSPEND(vendor, device, hook) DECLARE_PCI_FIXUP_SECTION(pci_fixups_suspend, vendor, device, hook)

// What the quirk hooks use of the device record and the core's services.
#define PCI_COMMAND_FAST_BACK 0x0200
#define PCI_DEV_FLAGS_NO_D3 2
extern "C" {
// Shrinks the VPD a device shows; -EINVAL without VPD or past its length.
int pci_vpd_truncate(pci_dev *dev, size_t size);
}

extern "C" {
// SR-IOV: a physical function's virtual functions, made and removed on its driver's request.
int pci_iov_init(pci_dev *dev);
void pci_iov_release(pci_dev *dev);
int pci_iov_resource_bar(pci_dev *dev, int resno, enum pci_bar_type *type);
resource_size_t pci_sriov_resource_alignment(pci_dev *dev, int resno);
int pci_iov_bus_range(pci_bus *bus);
void pci_restore_iov_state(pci_dev *dev);
int pci_enable_sriov(pci_dev *dev, int nr_virtfn);
void pci_disable_sriov(pci_dev *dev);
int pci_sriov_migration(pci_dev *dev);  // an irqreturn_t
// Address translation services (ps: the smallest translation unit as a page shift).
int pci_enable_ats(pci_dev *dev, int ps);
void pci_disable_ats(pci_dev *dev);
int pci_ats_queue_depth(pci_dev *dev);
}

extern "C" {
// Link power management of PCI Express: what pci_disable_link_state takes.
#define PCIE_LINK_STATE_L0S 1
#define PCIE_LINK_STATE_L1 2
#define PCIE_LINK_STATE_CLKPM 4
extern int aspm_disabled;  // "pcie_aspm=off": links are left as they are
extern int aspm_force;     // "pcie_aspm=force": pre-1.1 devices' links are managed too
void pcie_aspm_init_link_state(pci_dev *pdev);
void pcie_aspm_exit_link_state(pci_dev *pdev);
void pcie_aspm_pm_state_change(pci_dev *pdev);
void pci_disable_link_state(pci_dev *pdev, int state);
void pcie_no_aspm(void);
int pcie_aspm_enabled(void);
// The "pcie_aspm.policy" parameter: "default", "performance" or "powersave".
struct kernel_param;
int pcie_aspm_set_policy(const char *val, kernel_param *kp);
int pcie_aspm_get_policy(char *buffer, kernel_param *kp);
}
