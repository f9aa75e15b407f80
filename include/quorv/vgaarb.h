// The VGA arbiter: which VGA-class device decodes, owns and holds locked the legacy VGA
// resources, for kernel drivers and, through /dev/vga_arbiter, for programs.
#pragma once

#include <quorv/types.h>

#define VGA_RSRC_NONE 0x00
#define VGA_RSRC_LEGACY_IO 0x01
#define VGA_RSRC_LEGACY_MEM 0x02
#define VGA_RSRC_LEGACY_MASK (VGA_RSRC_LEGACY_IO | VGA_RSRC_LEGACY_MEM)
#define VGA_RSRC_NORMAL_IO 0x04
#define VGA_RSRC_NORMAL_MEM 0x08

#define VGA_MAX_USER_CARDS 16

extern "C" {
struct pci_dev;

int vga_get(pci_dev *pdev, unsigned int rsrc, int interruptible);
int vga_tryget(pci_dev *pdev, unsigned int rsrc);
void vga_put(pci_dev *pdev, unsigned int rsrc);
void vga_set_legacy_decoding(pci_dev *pdev, unsigned int decodes);
int vga_client_register(pci_dev *pdev, void *cookie, void (*irq_set_state)(void *cookie, bool state),
			unsigned int (*set_vga_decode)(void *cookie, bool single_vga));
pci_dev *vga_default_device(void);

// Start-up: the misc device, the PCI notices and every VGA device present.
int vga_arb_device_init(void);
}
