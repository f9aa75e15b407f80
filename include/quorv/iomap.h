// I/O cookies: one pointer-sized value for a device register in port or memory space,
// decoded by the accessors on every call.
#pragma once

#include <quorv/types.h>

extern "C" {
struct device;

unsigned int ioread8(void *addr);
unsigned int ioread16(void *addr);
unsigned int ioread16be(void *addr);
unsigned int ioread32(void *addr);
unsigned int ioread32be(void *addr);
void iowrite8(u8 val, void *addr);
void iowrite16(u16 val, void *addr);
void iowrite16be(u16 val, void *addr);
void iowrite32(u32 val, void *addr);
void iowrite32be(u32 val, void *addr);

void ioread8_rep(void *addr, void *dst, unsigned long count);
void ioread16_rep(void *addr, void *dst, unsigned long count);
void ioread32_rep(void *addr, void *dst, unsigned long count);
void iowrite8_rep(void *addr, const void *src, unsigned long count);
void iowrite16_rep(void *addr, const void *src, unsigned long count);
void iowrite32_rep(void *addr, const void *src, unsigned long count);

// The cookie of a port (null past 0xffff); unmapping it needs nothing.
void *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void *addr);

void __iowrite32_copy(void *to, const void *from, size_t count);
void __iowrite64_copy(void *to, const void *from, size_t count);
// 1 when the length bytes of device memory at io_addr equal signature.
int check_signature(const volatile void *io_addr, const unsigned char *signature, int length);

// A cookie for a BAR (at most maxlen bytes when that is not 0); null for an empty BAR.
struct pci_dev;
void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen);
void pci_iounmap(pci_dev *dev, void *addr);

// Managed forms for PCI: one table of six cookies per device, undone when its driver
// detaches.
void *const *pcim_iomap_table(pci_dev *pdev);
void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(pci_dev *pdev, void *addr);
int pcim_iomap_regions(pci_dev *pdev, u16 mask, const char *name);
int pcim_iomap_regions_request_all(pci_dev *pdev, u16 mask, const char *name);
void pcim_iounmap_regions(pci_dev *pdev, u16 mask);
// Managed port cookies.
void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr);
void devm_ioport_unmap(device *dev, void *addr);
}
