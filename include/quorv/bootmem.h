// The boot-time allocator: memory for start-up code before the page allocator runs.
#pragma once

extern "C" {
// The last frame of low memory plus one.
extern unsigned long max_low_pfn;
// Frames of RAM, up to the highest one.
extern unsigned long num_physpages;

// size bytes aligned to align, at or above the physical address goal where possible.
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
// The first frame the boot-time allocator may hand out.
extern unsigned long min_low_pfn;
}
