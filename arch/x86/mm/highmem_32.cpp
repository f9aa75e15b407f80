// Atomic kernel mappings of high-memory pages (placeholder: nothing is in high memory yet,
// so every page is reached through the direct mapping).
#include <quorv/highmem.h>
#include <quorv/mm.h>

extern "C" {
void *kmap_atomic(page *pg, km_type) { return page_address(pg); }
void kunmap_atomic(void *, km_type) {}
}

extern "C" {
void *kmap(page *pg) { return page_address(pg); }
void kunmap(page *) {}
}
