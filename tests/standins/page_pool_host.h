// Host page allocator: page blocks from a pool with a descriptor per frame, the zone
// counters they raise, and the kernel page tables built from them. Each test starts with the
// whole pool free, empty kernel page tables under one kernel middle directory, and a
// 128 MB vmalloc window where the host maps what the kernel page tables map.
#pragma once

#include <quorv/gfp.h>
#include <quorv/vmstat.h>

constexpr unsigned host_pool_pages = 2048;

// Frames handed out and not yet freed (kernel page tables included).
unsigned host_pages_in_use();
// The next n page requests succeed and later ones fail (-1: no failures).
void host_pages_fail_after(int n);
// Requests for blocks larger than this order fail (-1: none do).
void host_pages_fail_above_order(int order);
// The flags and order of the last page request, after the allowed-flags mask.
gfp_t host_last_page_gfp();
unsigned host_last_page_order();
// A zone counter as the pages' users changed it.
long host_zone_stat(zone_stat_item item);
// TLB flushes of all CPUs so far.
int host_tlb_flushes();
// Whether fresh pages are filled with junk (they are unless a test says otherwise).
void host_pages_fill_junk(bool on);
