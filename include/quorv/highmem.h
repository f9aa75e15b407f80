// Short-lived kernel mappings of pages that may lie in high memory.
#pragma once

#include <asm/kmap_types.h>
#include <quorv/mm_types.h>

extern "C" {
// Maps pg in this CPU's slot of the given kind; the caller may not sleep until it unmaps.
void *kmap_atomic(page *pg, km_type type);
void kunmap_atomic(void *kvaddr, km_type type);
}

extern "C" {
// Maps pg for as long as the caller likes; may sleep.
void *kmap(page *pg);
void kunmap(page *pg);
}
