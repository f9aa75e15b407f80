// The firmware hand-off of USB host controllers that the PCI quirk table runs: what USB host
// drivers reuse of it.
#pragma once

#include <quorv/types.h>

struct pci_dev;

extern "C" {
// Resets a UHCI at I/O base whose legacy support or registers show the firmware (or anything)
// still using it; 1 when it was reset.
int uhci_check_and_reset_hc(pci_dev *pdev, unsigned long base);
// Waits until (*ptr & mask) == done, looking before each wait of delay_usec; -ETIMEDOUT once
// wait_usec have passed.
int handshake(volatile void *ptr, u32 mask, u32 done, int wait_usec, int delay_usec);
}
