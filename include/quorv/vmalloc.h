// Virtually contiguous kernel memory built from single pages, for buffers too large to be
// physically contiguous.
#pragma once

#include <quorv/types.h>

extern "C" {
void *vmalloc(unsigned long size);
void vfree(const void *addr);
// Copies the kernel's vmalloc mappings into every page directory.
void vmalloc_sync_all(void);
}

extern "C" {
void vmalloc_init(void);
}
