// A board for the ringlan core, in place of the board module from outside the system: QEMU's
// ISA NE2000-class card (16 KiB of packet memory from page 0x40, reached by the controller's
// remote DMA through a data port; a reset port; the station address in a PROM at memory
// address 0).
#pragma once

#include <quorv/types.h>

struct net_device;

// Board ports after the controller's 16 registers.
#define RLB_DATAPORT 0x10
#define RLB_RESET 0x1f
#define RLB_IO_EXTENT 0x20
// Remote DMA: its start address and the commands that read and write board memory.
#define RLB_RSARLO 0x08
#define RLB_RSARHI 0x09
#define RLB_RREAD 0x08
#define RLB_RWRITE 0x10
// Interrupt status bit of a finished reset.
#define RLB_ISR_RESET 0x80
// Packet memory: pages 0x40 to 0x7f; the two transmit buffers first, the ring after them.
#define RLB_START_PG 0x40
#define RLB_STOP_PG 0x80

extern "C" {
// Finds the board at ioaddr, line irq: its device, ready to register, or an error pointer
// (-EBUSY: the ports are taken; -ENODEV: no board answers).
net_device *ringlan_board_probe(unsigned long ioaddr, unsigned int irq);
// Undoes the probe of a device that was never registered.
void ringlan_board_release(net_device *dev);
// The four board callbacks and the reset.
void ringlan_board_reset(net_device *dev);
}
