// HyperTransport capabilities of PCI functions (capability id 8), told apart by their type
// byte: the interface kinds, the MSI mapping and the interrupt-discovery block.
#pragma once

struct pci_dev;

// Types in the byte at capability + 3; the two interface types use its top three bits only.
#define HT_CAPTYPE_SLAVE 0x00
#define HT_CAPTYPE_HOST 0x20
#define HT_CAPTYPE_IRQ 0x80
#define HT_CAPTYPE_MSI_MAPPING 0xa8
#define HT_3BIT_CAP_MASK 0xe0
#define HT_5BIT_CAP_MASK 0xf8

// An MSI mapping's flags byte; bit 0 turns the mapping on.
#define HT_MSI_FLAGS 0x02
#define HT_MSI_FLAGS_ENABLE 0x01

