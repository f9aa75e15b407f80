// PCI Express Advanced Error Reporting: the helpers drivers call on their own function.
#pragma once

#include <quorv/pci.h>

// Registers of the error-reporting extended capability and the PCI Express capability.
#define PCI_ERR_UNCOR_STATUS 4
#define PCI_ERR_UNCOR_MASK 8
#define PCI_ERR_UNCOR_SEVER 12
#define PCI_ERR_COR_STATUS 16
#define PCI_ERR_COR_MASK 20
#define PCI_ERR_CAP 24
#define PCI_ERR_HEADER_LOG 28
#define PCI_ERR_ROOT_COMMAND 44
#define PCI_ERR_ROOT_ERR_SRC 52
#define PCI_EXP_DEVCTL_CERE 0x0001
#define PCI_EXP_DEVCTL_NFERE 0x0002
#define PCI_EXP_DEVCTL_FERE 0x0004
#define PCI_EXP_DEVCTL_URRE 0x0008

extern "C" {
// Reporting of every error class on (-EIO without both capabilities) or off.
int pci_enable_pcie_error_reporting(pci_dev *dev);
int pci_disable_pcie_error_reporting(pci_dev *dev);
// Clears the uncorrectable status; -EIO without the error-reporting capability.
int pci_cleanup_aer_uncorrect_error_status(pci_dev *dev);
}
