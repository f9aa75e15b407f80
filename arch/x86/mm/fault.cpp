// Kernel-address fault support (placeholder until the page-fault handler): with only the
// boot page directory there is nothing to copy vmalloc mappings into.
#include <quorv/vmalloc.h>

extern "C" void vmalloc_sync_all(void) {}
