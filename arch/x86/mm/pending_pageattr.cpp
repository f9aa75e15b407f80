// Attribute changes of kernel mappings (placeholder until they are built): the mappings keep
// the attributes they were made with and every change reports success.
#include <asm/cacheflush.h>

extern "C" {
int _set_memory_uc(unsigned long, int) { return 0; }
int _set_memory_wc(unsigned long, int) { return 0; }
int _set_memory_wb(unsigned long, int) { return 0; }
int set_memory_uc(unsigned long, int) { return 0; }
int set_memory_wc(unsigned long, int) { return 0; }
int set_memory_wb(unsigned long, int) { return 0; }
int set_memory_x(unsigned long, int) { return 0; }
int set_memory_nx(unsigned long, int) { return 0; }
int set_memory_ro(unsigned long, int) { return 0; }
int set_memory_rw(unsigned long, int) { return 0; }
int set_memory_np(unsigned long, int) { return 0; }
int set_pages_ro(page *, int) { return 0; }
int set_pages_rw(page *, int) { return 0; }
}
