// Host stand-in for attribute changes of kernel mappings: the host has no kernel page tables,
// so the cache-type changes that remapping asks for succeed without touching anything, and
// the host's caches are coherent with the devices it fakes.
#include <asm/cacheflush.h>

extern "C" {
int _set_memory_uc(unsigned long, int) { return 0; }
int _set_memory_wc(unsigned long, int) { return 0; }
int _set_memory_wb(unsigned long, int) { return 0; }
void clflush_cache_range(void *, unsigned int) {}
// The same for the calls drivers make on whole ranges and pages (graphics tables and pages).
int set_memory_uc(unsigned long, int) { return 0; }
int set_memory_wb(unsigned long, int) { return 0; }
int set_memory_x(unsigned long, int) { return 0; }
int set_pages_uc(page *, int) { return 0; }
int set_pages_wb(page *, int) { return 0; }
int set_pages_array_uc(page **, int) { return 0; }
int set_pages_array_wb(page **, int) { return 0; }
}
