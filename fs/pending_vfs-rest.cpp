// Page-cache invalidation the cache dropping calls (placeholder until the page cache exists:
// no mapping holds pages, so nothing is dropped).
#include <quorv/pagemap.h>

extern "C" unsigned long invalidate_mapping_pages(address_space *, pgoff_t, pgoff_t) { return 0; }
