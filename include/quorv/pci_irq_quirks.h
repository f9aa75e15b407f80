// What the interrupt, MSI and power fix-ups of the PCI quirk table leave for the rest of the
// kernel: the VIA VLink range they change.
#pragma once

extern "C" {
// Slots on bus 0 whose interrupt line a VIA south bridge routes through its VLink; lo stays -1
// until such a bridge is seen.
extern int via_vlink_dev_lo;
extern int via_vlink_dev_hi;
}

// irq_reroute_variant: the device's interrupt goes to the Intel boot interrupt.
#define INTEL_IRQ_REROUTE_VARIANT 1
