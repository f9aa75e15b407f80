// The memory allocators' tracepoints, apart from the allocators so that their host stand-ins
// leave them.
#include <trace/kmem.h>
#include <quorv/export.h>

DEFINE_TRACE(kmalloc)
DEFINE_TRACE(kmem_cache_alloc)
DEFINE_TRACE(kmalloc_node)
DEFINE_TRACE(kmem_cache_alloc_node)
DEFINE_TRACE(kfree)
DEFINE_TRACE(kmem_cache_free)
DEFINE_TRACE(mm_page_free_direct)
DEFINE_TRACE(mm_pagevec_free)
DEFINE_TRACE(mm_page_alloc)
DEFINE_TRACE(mm_page_alloc_zone_locked)
DEFINE_TRACE(mm_page_pcpu_drain)
DEFINE_TRACE(mm_page_alloc_extfrag)

EXPORT_SYMBOL(__tracepoint_kmalloc);
EXPORT_SYMBOL(__tracepoint_kmem_cache_alloc);
EXPORT_SYMBOL(__tracepoint_kmalloc_node);
EXPORT_SYMBOL(__tracepoint_kmem_cache_alloc_node);
EXPORT_SYMBOL(__tracepoint_kfree);
EXPORT_SYMBOL(__tracepoint_kmem_cache_free);
