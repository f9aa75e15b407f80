// Memory counters: 23 zone counters kept per zone and globally through small per-CPU deltas,
// and 46 per-CPU event counters.
#pragma once

#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/percpu.h>

// The groups with one event per zone run DMA, NORMAL, HIGH, MOVABLE, because
// __count_cpu_zone_vm_events finds a member by its distance from the _NORMAL one. An event's value
// is also its slot in vm_event_state and, added to NR_VM_ZONE_STAT_ITEMS, the index of its name in
// vmstat_text, so a new event needs its name inserted at the matching place.
enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_NORMAL,
	PGALLOC_HIGH,
	PGALLOC_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGFAULT,
	PGMAJFAULT,
	PGREFILL_DMA,
	PGREFILL_NORMAL,
	PGREFILL_HIGH,
	PGREFILL_MOVABLE,
	PGSTEAL_DMA,
	PGSTEAL_NORMAL,
	PGSTEAL_HIGH,
	PGSTEAL_MOVABLE,
	PGSCAN_KSWAPD_DMA,
	PGSCAN_KSWAPD_NORMAL,
	PGSCAN_KSWAPD_HIGH,
	PGSCAN_KSWAPD_MOVABLE,
	PGSCAN_DIRECT_DMA,
	PGSCAN_DIRECT_NORMAL,
	PGSCAN_DIRECT_HIGH,
	PGSCAN_DIRECT_MOVABLE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_STEAL,
	KSWAPD_INODESTEAL,
	PAGEOUTRUN,
	ALLOCSTALL,
	PGROTATED,
	HTLB_BUDDY_PGALLOC,
	HTLB_BUDDY_PGALLOC_FAIL,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	UNEVICTABLE_MLOCKFREED,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 46);

extern "C" {
struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};
DECLARE_PER_CPU(vm_event_state, vm_event_states);

// The global zone counters.
extern atomic_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
extern int sysctl_stat_interval;
// Names shown in /proc/vmstat: the zone counters, then the events.
extern const char *const vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS];

void __mod_zone_page_state(zone *zone, enum zone_stat_item item, int delta);
void mod_zone_page_state(zone *zone, enum zone_stat_item item, int delta);
void __inc_zone_state(zone *zone, enum zone_stat_item item);
void __dec_zone_state(zone *zone, enum zone_stat_item item);
void __inc_zone_page_state(page *pg, enum zone_stat_item item);
void __dec_zone_page_state(page *pg, enum zone_stat_item item);
void inc_zone_state(zone *zone, enum zone_stat_item item);
void inc_zone_page_state(page *pg, enum zone_stat_item item);
void dec_zone_page_state(page *pg, enum zone_stat_item item);
void refresh_cpu_vm_stats(int cpu);
void refresh_zone_stat_thresholds(void);
void vm_events_fold_cpu(int cpu);
void all_vm_events(unsigned long *ret);
unsigned long vm_events(enum vm_event_item item);
int setup_vmstat(void);
}

// Event counts: changed only by their own CPU, with interrupts or preemption off.
inline void __count_vm_event(enum vm_event_item item) { __get_cpu_var(vm_event_states).event[item]++; }
// Adds no protection to __count_vm_event, so the rule about interrupts or preemption binds its
// callers just the same.
inline void count_vm_event(enum vm_event_item item) { __count_vm_event(item); }
// For a caller that already holds its CPU's number.
inline void __count_cpu_vm_events(int cpu, enum vm_event_item item, long delta)
{
	// A plain add, not an atomic one: two writers of one slot could lose a count. A negative delta
	// subtracts through unsigned wrap-around, so 5 with delta -2 becomes 3.
	per_cpu(vm_event_states, cpu).event[item] += delta;
}
inline void __count_vm_events(enum vm_event_item item, long delta)
{
	// The CPU number must stay true until the add is done; a task moved in between would change
	// another CPU's counter.
	__count_cpu_vm_events(smp_processor_id(), item, delta);
}
inline void count_vm_events(enum vm_event_item item, long delta) { __count_vm_events(item, delta); }
// item is a bare prefix that gets _NORMAL pasted on, and the zone's distance from ZONE_NORMAL
// picks the member: PGREFILL with a zone one above gives PGREFILL_HIGH, one below PGREFILL_DMA.
#define __count_cpu_zone_vm_events(cpu, item, zone, delta)                                        \
	__count_cpu_vm_events(cpu,                                                                 \
			      (enum vm_event_item)((int)item##_NORMAL - (int)ZONE_NORMAL + zone_idx(zone)), \
			      delta)
#define __count_zone_vm_events(item, zone, delta) \
	__count_cpu_zone_vm_events(smp_processor_id(), item, zone, delta)

// Counter readers: a value not yet folded may be negative; it reads as 0.
inline unsigned long global_page_state(enum zone_stat_item item)
{
	long x = __atomic_load_n(&vm_stat[item].counter, __ATOMIC_RELAXED);
	// Without the clamp a passing -3 would turn into 4294967293 in the 32-bit unsigned result.
	return x < 0 ? 0 : x;
}
inline unsigned long zone_page_state(zone *zone, enum zone_stat_item item)
{
	long x = __atomic_load_n(&zone->vm_stat[item].counter, __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}
// Two separate atomic adds: no update is lost, but a reader in between can see the zone changed
// and the global sum not yet.
inline void zone_page_state_add(long x, zone *zone, enum zone_stat_item item)
{
	__atomic_add_fetch(&zone->vm_stat[item].counter, x, __ATOMIC_RELAXED);
	__atomic_add_fetch(&vm_stat[item].counter, x, __ATOMIC_RELAXED);
}
