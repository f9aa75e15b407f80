// The machine's frame boundaries, set while the memory map is read: the end of RAM, the end
// of directly mapped low memory, and the first frame the boot-time allocator may hand out.
#include <quorv/bootmem.h>

extern "C" {
unsigned long max_low_pfn;
unsigned long min_low_pfn;
unsigned long max_pfn;
}
