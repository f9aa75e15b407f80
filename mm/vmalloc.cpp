// Placeholder of the vmalloc interface until the vmalloc areas exist: nothing to give.
#include <quorv/vmalloc.h>

extern "C" {
void *vmalloc(unsigned long) { return nullptr; }
void vfree(const void *) {}
}

extern "C" void vmalloc_init(void) {}
