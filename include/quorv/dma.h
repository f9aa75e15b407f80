// The eight ISA DMA channels and who holds them, and the memory ISA DMA reaches.
#pragma once

#include <asm/page_types.h>
#include <quorv/spinlock_types.h>

#define MAX_DMA_CHANNELS 8

// ISA DMA reaches the first 16 MB of physical memory: the DMA zone.
#define MAX_DMA_ADDRESS_PHYS 0x1000000UL
#define MAX_DMA_PFN (MAX_DMA_ADDRESS_PHYS >> PAGE_SHIFT)

extern "C" {
struct dma_chan_owner {
	int lock;               // 0 free, 1 taken
	const char *device_id;
};

extern dma_chan_owner dma_chan_busy[MAX_DMA_CHANNELS];
// Held (interrupts saved) over a controller programming sequence: the byte flip-flop is shared.
extern spinlock_t dma_spin_lock;

int request_dma(unsigned int dmanr, const char *device_id);
void free_dma(unsigned int dmanr);
}
