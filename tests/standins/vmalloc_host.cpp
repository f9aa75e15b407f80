// Host version of vmalloc: memory from the C library.
#include <cstdlib>

#include <quorv/vmalloc.h>

extern "C" {
void *vmalloc(unsigned long size) { return size ? malloc(size) : nullptr; }
void vfree(const void *addr) { free(const_cast<void *>(addr)); }
}
