// The memory allocators' tracepoints: objects from the slab allocator, pages from the page
// allocator.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/tracepoint.h>

extern "C" {
// Declares the hooks through which the allocators report allocations and frees to attached probes.
// Slab hooks pass the caller's address and the object pointer, while page hooks pass the page
// descriptor, usually with its order. The slab free hooks carry no sizes, so a consumer that
// totals memory has to match the pointer with an earlier allocation event.
struct page;
}

// The two sizes show rounding loss: a request for 100 bytes served by a 128-byte object reports
// bytes_req 100 and bytes_alloc 128, so 28 are wasted. Both are size_t, so swapping them at a call
// or in a probe compiles silently. The node variants keep this order and append the node.
DECLARE_TRACE(kmalloc,
	      TP_PROTO(unsigned long call_site, const void *ptr, size_t bytes_req,
		       size_t bytes_alloc, gfp_t gfp_flags),
	      TP_ARGS(call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DECLARE_TRACE(kmem_cache_alloc,
	      TP_PROTO(unsigned long call_site, const void *ptr, size_t bytes_req,
		       size_t bytes_alloc, gfp_t gfp_flags),
	      TP_ARGS(call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DECLARE_TRACE(kmalloc_node,
	      TP_PROTO(unsigned long call_site, const void *ptr, size_t bytes_req,
		       size_t bytes_alloc, gfp_t gfp_flags, int node),
	      TP_ARGS(call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))
DECLARE_TRACE(kmem_cache_alloc_node,
	      TP_PROTO(unsigned long call_site, const void *ptr, size_t bytes_req,
		       size_t bytes_alloc, gfp_t gfp_flags, int node),
	      TP_ARGS(call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))
DECLARE_TRACE(kfree, TP_PROTO(unsigned long call_site, const void *ptr), TP_ARGS(call_site, ptr))
DECLARE_TRACE(kmem_cache_free, TP_PROTO(unsigned long call_site, const void *ptr),
	      TP_ARGS(call_site, ptr))
DECLARE_TRACE(mm_page_free_direct, TP_PROTO(page *pg, unsigned int order), TP_ARGS(pg, order))
DECLARE_TRACE(mm_pagevec_free, TP_PROTO(page *pg, int cold), TP_ARGS(pg, cold))
DECLARE_TRACE(mm_page_alloc,
	      TP_PROTO(page *pg, unsigned int order, gfp_t gfp_flags, int migratetype),
	      TP_ARGS(pg, order, gfp_flags, migratetype))
DECLARE_TRACE(mm_page_alloc_zone_locked,
	      TP_PROTO(page *pg, unsigned int order, int migratetype),
	      TP_ARGS(pg, order, migratetype))
DECLARE_TRACE(mm_page_pcpu_drain, TP_PROTO(page *pg, int order, int migratetype),
	      TP_ARGS(pg, order, migratetype))
DECLARE_TRACE(mm_page_alloc_extfrag,
	      TP_PROTO(page *pg, int alloc_order, int fallback_order, int alloc_migratetype,
		       int fallback_migratetype),
	      TP_ARGS(pg, alloc_order, fallback_order, alloc_migratetype, fallback_migratetype))
