// What describes or attaches the hypervisor: the /sys/hypervisor files and the HVM platform
// PCI device.
#pragma once

#include <quorv/interrupt.h>
#include <quorv/types.h>

struct pci_dev;
struct pci_device_id;

extern "C" {
// Gives the hypervisor's sysfs object the dispatch of its files; -ENODEV off Xen.
int hypervisor_subsys_init(void);
int hyper_sysfs_init(void);
void hyper_sysfs_exit(void);

// The platform device's memory window; the grant table is carved from its start.
extern unsigned long platform_mmio, platform_mmiolen, platform_mmio_alloc;
unsigned long alloc_xen_mmio(unsigned long len);
irqreturn_t do_hvm_evtchn_intr(int irq, void *dev_id);
int platform_pci_init(pci_dev *pdev, const pci_device_id *id);
int platform_pci_resume(pci_dev *pdev);
// Registers the driver only where the emulated devices were unplugged.
int platform_pci_module_init(void);
}
