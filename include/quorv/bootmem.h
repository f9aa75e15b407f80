// The boot-time allocator: memory for start-up code before the page allocator runs.
#pragma once

extern "C" {
// size bytes aligned to align, at or above the physical address goal where possible.
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
// Hands the free boot memory to the page allocator; returns the number of pages released.
unsigned long free_all_bootmem(void);
}
