// Host kernel mappings over a simulated machine's RAM: which addresses are directly mapped
// memory, TLB flushes counted, and the vmalloc window as a reserved host range in which every
// kernel page-table entry written maps its frame (the RAM is a shared-memory file), so that
// memory mapped into the window can be used as on the machine.
#pragma once

// Lays the window out afresh over the RAM of the shared-memory file fd, whose page i is frame
// first_pfn + i: every earlier mapping gone, the layout variables set so that the window lies
// in the reserved range, and the kernel's middle directories over the window made from the
// page allocator (as the boot makes all four). Call once the page allocator is up.
void host_window_setup(int fd, unsigned long first_pfn, unsigned long pages);
// Size of the window.
constexpr unsigned long host_window_bytes = 128UL << 20;
// TLB flushes of all CPUs so far.
int host_tlb_flushes();
