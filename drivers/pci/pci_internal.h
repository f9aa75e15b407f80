// What the files of the PCI core share and nothing else uses.
#pragma once

#include <quorv/pci.h>

extern "C" {
// The per-device sysfs files and /proc/bus/pci entries; each is a no-op before its tree is set
// up at boot (the set-up adds the files of the devices found by then).
int pci_create_sysfs_dev_files(pci_dev *dev);
void pci_remove_sysfs_dev_files(pci_dev *dev);
int pci_proc_attach_device(pci_dev *dev);
int pci_proc_detach_device(pci_dev *dev);
int pci_proc_detach_bus(pci_bus *bus);
extern bus_attribute pci_bus_attrs[];
extern device_attribute pci_dev_attrs[];
extern int sysfs_initialized;
// The late initcall that makes the files of every device present.
int pci_sysfs_init(void);
struct vm_area_struct;
// Configuration-space bytes for a user file: clipped to size, in the access widths the span
// allows; the count moved.
ssize_t pci_config_read_bytes(pci_dev *dev, char *buf, loff_t off, size_t count, size_t size);
ssize_t pci_config_write_bytes(pci_dev *dev, const char *buf, loff_t off, size_t count, size_t size);
bool pci_mmap_fits(pci_dev *pdev, int resno, vm_area_struct *vma, bool sysfs);
// The "rom" file, for a device with a ROM; removing is a no-op without one.
int pci_create_rom_file(pci_dev *pdev);
void pci_remove_rom_file(pci_dev *pdev);
}
