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
}
