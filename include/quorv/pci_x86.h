// The x86 side of PCI: the raw access methods, the option word they are chosen by, and the
// platform's start-up.
#pragma once

#include <quorv/pci.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

#define PCI_OPT_BIOS 0x0001
#define PCI_OPT_CONF1 0x0002
#define PCI_OPT_CONF2 0x0004
#define PCI_OPT_MMCONF 0x0008
#define PCI_OPT_METHODS 0x000f
#define PCI_OPT_NOEARLY 0x0010
#define PCI_OPT_NO_CHECKS 0x0400
#define PCI_OPT_PIRQ_MASK 0x0800
#define PCI_OPT_ASSIGN_ROMS 0x1000
#define PCI_OPT_BIOS_IRQ 0x2000
#define PCI_OPT_ASSIGN_BUSSES 0x4000
#define PCI_OPT_SKIP_ISA_ALIGN 0x8000
#define PCI_OPT_USE_CRS 0x10000
#define PCI_OPT_AMD_MMCONF 0x20000
#define PCI_OPT_IO_ECS 0x40000
#define PCI_OPT_NOASSIGN_ROMS 0x80000

extern "C" {
struct pci_raw_ops {
	int (*read)(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val);
	int (*write)(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 val);
};

extern const pci_raw_ops *raw_pci_ops;
extern const pci_raw_ops *raw_pci_ext_ops;
// The memory-mapped configuration method from the ACPI table "MCFG", once ACPI is up.
void pci_mmcfg_late_init(void);
extern const pci_raw_ops pci_direct_conf1;
extern const pci_raw_ops pci_direct_conf2;
extern const pci_ops pci_root_ops;
extern spinlock_t pci_config_lock;
extern unsigned int pci_probe;
extern int pcibios_last_bus;
extern bool pci_bios_present;
extern int pci_bf_sort;
extern bool pci_routeirq;
extern bool pci_early_dump_regs;
extern int pcibios_scanned;
extern pci_bus *pci_root_bus;
extern unsigned int pirq_table_addr;
extern unsigned int pcibios_irq_mask;

int raw_pci_read(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 *val);
int raw_pci_write(unsigned int domain, unsigned int bus, unsigned int devfn, int reg, int len, u32 val);
int pci_ext_cfg_avail(pci_dev *dev);

int pci_conf1_read(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value);
int pci_conf1_write(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 value);
int pci_conf2_read(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value);
int pci_conf2_write(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 value);
int pci_direct_probe(void);
void pci_direct_init(int type);
// Finds the PCI BIOS; sets raw_pci_ops to it, or to null when there is none.
void pci_pcbios_init(void);
int pci_arch_init(void);
// AMD family 16 and later: extended configuration space through the ports on every CPU.
int amd_postcore_init(void);
int pci_subsys_init(void);
int pcibios_init(void);
void pcibios_resource_survey(void);
pci_bus *pcibios_scan_root(int busnum);
pci_bus *pci_scan_bus_on_node(int busnum, const pci_ops *ops, int node);
pci_bus *pci_scan_bus_with_sysdata(int busnum);
struct vm_area_struct;
// Maps the pages vma->vm_pgoff names into vma: state 1 memory (0, I/O, cannot be mapped).
int pci_mmap_page_range(pci_dev *dev, vm_area_struct *vma, int mmap_state, bool write_combine);
int early_pci_allowed(void);
void early_dump_pci_devices(void);
void early_dump_pci_device(u8 bus, u8 slot, u8 func);

// The BIOS's interrupt routing table ("$PIR"): a header, then one entry per slot.
struct irq_info {
	u8 bus, devfn;  // only the device number of devfn counts
	struct {
		u8 link;  // the router's PIRQ value; 0: not connected
		u16 bitmap;  // IRQs this pin may use
	} __attribute__((packed)) irq[4];
	u8 slot, rfu;
} __attribute__((packed));

struct irq_routing_table {
	u32 signature;  // PIRQ_SIGNATURE; 0 for a table the PCI BIOS handed over
	u16 version;
	u16 size;  // the whole table in bytes
	u8 rtr_bus, rtr_devfn;
	u16 exclusive_irqs;
	u16 rtr_vendor, rtr_device;
	u32 miniport_data;
	u8 rfu[11];
	u8 checksum;
	irq_info slots[];
} __attribute__((packed));

#define PIRQ_SIGNATURE (('$' << 0) + ('P' << 8) + ('I' << 16) + ('R' << 24))
#define PIRQ_VERSION 0x0100
// The only place a $PIR table may lie: the BIOS segment.
#define PIRQ_WINDOW_START 0xf0000UL
#define PIRQ_WINDOW_END 0x100000UL

struct irq_router {
	const char *name;
	u16 vendor, device;
	int (*get)(pci_dev *router, pci_dev *dev, int pirq);
	int (*set)(pci_dev *router, pci_dev *dev, int pirq, int irq);
};

struct irq_router_handler {
	u16 vendor;
	int (*probe)(irq_router *r, pci_dev *router, u16 device);
};

enum pci_lost_interrupt_reason {
	PCI_LOST_IRQ_NO_INFORMATION = 0,
	PCI_LOST_IRQ_DISABLE_MSI,
	PCI_LOST_IRQ_DISABLE_MSIX,
	PCI_LOST_IRQ_DISABLE_ACPI,
};

extern int pirq_penalty[16];
extern unsigned int eisa_irq_mask;
extern const irq_routing_table *pirq_table;
extern irq_router pirq_router;
extern pci_dev *pirq_router_dev;
extern int broken_hp_bios_irq9;
extern int acer_tm360_irqrouting;
extern int (*pcibios_enable_irq)(pci_dev *dev);
extern void (*pcibios_disable_irq)(pci_dev *dev);
// Set when ACPI routes interrupts: ISA interrupts in use go to its penalty table.
extern void (*pcibios_acpi_penalize)(int irq, int active);

// Whether the table at addr, which lies at physical address phys, is a whole valid $PIR table
// inside the BIOS segment; nothing past the segment's end is read.
bool pirq_table_valid(const void *addr, unsigned long phys);
// The first valid table in the BIOS segment, mapped at window (physical PIRQ_WINDOW_START);
// with addr non-zero the table there first ("PCI: PIRQ table NOT found at pirqaddr" if not).
const irq_routing_table *pirq_find_table_in(const u8 *window, unsigned long addr);
// Fills pirq_router from the handler table for the router device found at the table's
// address; false when there is no device there.
bool pirq_find_router(irq_router *r);
int pcibios_lookup_irq(pci_dev *dev, int assign);
int pirq_enable_irq(pci_dev *dev);
// Where the IO-APIC lookup for dev starts: dev itself, or the nearest bridge above it that
// reroutes to its boot interrupt (it raises the interrupts of the buses behind it on its own
// pin), with *pin (0 = INTA) swizzled up to that bridge.
pci_dev *pci_irq_reroute_start(pci_dev *dev, int *pin);
int pcibios_irq_init(void);
void pcibios_penalize_isa_irq(int irq, int active);
void eisa_set_level_irq(unsigned int irq);
// Whether the IO-APIC routes PCI interrupts (MP-table entries, IO-APIC set up).
bool io_apic_assign_pci_irqs(void);
// The PCI BIOS's routing calls: a copy of its table (null when it has none), and routing pin
// (0 = INTA) of a device on a root bus to irq.
irq_routing_table *pcibios_get_irq_routing_table(void);
bool pcibios_set_irq_routing(pci_dev *dev, int pin, int irq);
enum pci_lost_interrupt_reason pci_lost_interrupt(pci_dev *dev);
void pci_note_irq_problem(pci_dev *dev, const char *reason);

// The BIOS32 service directory: searched for in 0xE0000-0xFFFFF on 16-byte boundaries.
struct bios32_header {
	u32 signature;  // BIOS32_SIGNATURE
	u32 entry;  // physical address of the directory's entry point
	u8 revision;  // 0
	u8 length;  // in 16-byte units
	u8 checksum;  // all length * 16 bytes sum to 0
	u8 reserved[5];
} __attribute__((packed));

#define BIOS32_SIGNATURE (('_' << 0) + ('3' << 8) + ('2' << 16) + ('_' << 24))
#define BIOS32_WINDOW_START 0xe0000UL
#define BIOS32_WINDOW_END 0x100000UL

extern const pci_raw_ops pci_bios_access;
// The directory's entry point in window (the BIOS area from BIOS32_WINDOW_START, mapped): the
// first header that is whole inside the area, sums to 0 and has revision 0; 0 when there is
// none or its entry lies above the first megabyte.
unsigned long bios32_find_entry_in(const u8 *window);
int pci_bios_read(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 *value);
int pci_bios_write(unsigned int seg, unsigned int bus, unsigned int devfn, int reg, int len, u32 value);
}

extern "C" {
// Intel PCIe root ports 0x3595-0x359a: by (port - 0x3595) * 8 + function below, the link-control
// offset whose ASPM bits writes through quirk_pcie_aspm_ops never set (0: none).
extern u32 quirk_aspm_offset[48];
extern const pci_ops quirk_pcie_aspm_ops;
}

struct acpi_table_header;
extern "C" {
// One region of memory-mapped configuration space, as the ACPI table "MCFG" lists it.
struct __attribute__((packed)) acpi_mcfg_allocation {
	u64 address;  // of bus 0 of the segment
	u16 pci_segment;
	u8 start_bus_number;
	u8 end_bus_number;
	u32 reserved;
};
static_assert(sizeof(acpi_mcfg_allocation) == 16);

extern int pci_mmcfg_config_num;
extern acpi_mcfg_allocation *pci_mmcfg_config;
// The early pass over the known host bridges and "MCFG", checked against the memory map.
void pci_mmcfg_early_init(void);
// Copies the table's regions; -ENODEV (and none kept) for a table without entries, a base
// above 4 GB or a region ending below its start.
int acpi_parse_mcfg(acpi_table_header *header);
// Regions found by probing the known host bridges, sorted and trimmed; whether there are any.
int pci_mmcfg_check_hostbridge(void);
// Sorts the regions by start bus and ends each before the next one starts.
void pci_mmcfg_check_end_bus_number(void);
// Keeps the regions only when the memory map reserves each (its end cut to what is reserved).
void pci_mmcfg_reject_broken(int early);
}
