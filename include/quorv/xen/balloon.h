// The balloon: pages the guest gives back to Xen or takes from it so that its reservation
// follows the target the tool stack writes to memory/target.
#pragma once

#include <quorv/timer.h>
#include <quorv/types.h>

// memory_op reservation commands and their record.
#define XENMEM_increase_reservation 0
#define XENMEM_decrease_reservation 1
#define XENMEM_populate_physmap 6

struct xen_memory_reservation {
	unsigned long *extent_start;
	u32 nr_extents;
	u32 extent_order;
	u32 address_bits;
	u16 domid;
};
static_assert(sizeof(xen_memory_reservation) == 20);

struct balloon_stats_t {
	unsigned long current_pages;  // what the domain holds
	unsigned long target_pages;
	unsigned long balloon_low;    // ballooned-out pages of low and high memory
	unsigned long balloon_high;
	unsigned long driver_pages;
};

extern "C" {
extern balloon_stats_t balloon_stats;
// Re-arms the worker while the target is not reached.
extern timer_list balloon_timer;
struct xenbus_watch;
extern xenbus_watch target_watch;  // on memory/target, once the store is up
int balloon_init(void);
void balloon_set_new_target(unsigned long target);
}
