// The top-caches report of the memory dumps (placeholder: prints nothing until the cache list
// has a lock that a context which must not sleep may take).
#include <quorv/show_mem.h>

extern "C" void show_slab_info(void) {}
