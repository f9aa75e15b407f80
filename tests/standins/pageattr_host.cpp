// Host stand-in for attribute changes of kernel mappings: the host has no kernel page tables,
// so the cache-type changes that remapping asks for succeed without touching anything, and
// the host's caches are coherent with the devices it fakes.
#include <asm/cacheflush.h>

extern "C" {
int _set_memory_uc(unsigned long, int) { return 0; }
int _set_memory_wc(unsigned long, int) { return 0; }
int _set_memory_wb(unsigned long, int) { return 0; }
void clflush_cache_range(void *, unsigned int) {}
}
