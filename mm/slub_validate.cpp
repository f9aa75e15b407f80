// Whole-cache checks and call-site statistics, asked for through sysfs: every slab of a cache
// checked with its free chain and objects, and the allocation or free sites of the live objects
// gathered in a table sorted by address.
#include <asm/irqflags.h>
#include <quorv/bitmap.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/kallsyms.h>
#include <quorv/kernel.h>
#include <quorv/math64.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "slub_internal.h"

namespace {

// Checks slabs and counts live objects by call site with one shared method: the free chain is
// turned into a bitmap, and slots without a bit are live. validate_slab_cache and list_locations
// both allocate the map first, flush the per-CPU slabs so that they return to the node's lists,
// then walk those lists under list_lock. The checks go down through validate_slab_node to
// validate_slab; the statistics go through process_slab and add_location into a sorted loc_track,
// which print_location turns into text.
inline unsigned int slab_index(const char *p, kmem_cache *s, const char *addr)
{
	// A byte offset divided by the slot size: 576 bytes in, with slots of 192, is slot 3.
	return (unsigned int)(p - addr) / s->size;
}

// One bit per slot: working memory sized for the largest slab the cache has had.
unsigned long *alloc_object_map(kmem_cache *s, gfp_t flags)
{
	// With 64-bit longs, 32 slots take one long and 65 take two.
	return (unsigned long *)kmalloc(BITS_TO_LONGS(s->max.x & 0xffff) * sizeof(long), flags);
}

void mark_free_objects(kmem_cache *s, page *pg, unsigned long *map)
{
	char *addr = (char *)page_address(pg);
	bitmap_zero(map, pg->objects);
	for (char *p = (char *)pg->freelist; p; p = (char *)get_freepointer(s, p))
		set_bit(slab_index(p, s, addr), map);
}

bool validate_slab(kmem_cache *s, page *pg, unsigned long *map)
{
	// These come first because the loops below follow the free pointers; a damaged chain would
	// lead them outside the slab.
	if (!check_slab(s, pg) || !on_freelist(s, pg, nullptr))
		return false;
	char *addr = (char *)page_address(pg);
	bitmap_zero(map, pg->objects);
	for (char *p = (char *)pg->freelist; p; p = (char *)get_freepointer(s, p)) {
		set_bit(slab_index(p, s, addr), map);
		if (!check_object(s, pg, p, false))
			return false;
	}
	char *p;
	for_each_object(p, s, addr, pg->objects)
		if (!test_bit(slab_index(p, s, addr), map) && !check_object(s, pg, p, true))
			return false;
	return true;
}

void validate_slab_slab(kmem_cache *s, page *pg, unsigned long *map)
{
	// Only a try: list_lock is held here, and waiting for the slab lock under it could deadlock
	// with a CPU that takes the two in the other order.
	if (slab_trylock(pg)) {
		validate_slab(s, pg, map);
		slab_unlock(pg);
	} else {
		printk(KERN_INFO "SLUB %s: Skipped busy slab 0x%p\n", s->name, pg);
	}
	// The debug mark is fixed when the slab is made: it must follow the cache's flags.
	if (s->flags & DEBUG_DEFAULT_FLAGS) {
		if (!PageSlubDebug(pg))
			printk(KERN_ERR "SLUB %s: SlubDebug not set on slab 0x%p\n", s->name, pg);
	} else if (PageSlubDebug(pg)) {
		printk(KERN_ERR "SLUB %s: SlubDebug set on slab 0x%p\n", s->name, pg);
	}
}

long validate_slab_node(kmem_cache *s, kmem_cache_node *n, unsigned long *map)
{
	long count = 0;
	unsigned long flags;
	spin_lock_irqsave(&n->list_lock, flags);
	for (page *pg : list_entries(&n->partial, &page::lru)) {
		validate_slab_slab(s, pg, map);
		count++;
	}
	if (count != (long)n->nr_partial)
		printk(KERN_ERR "SLUB %s: %ld partial slabs counted but counter=%ld\n", s->name, count,
		       (long)n->nr_partial);
	// Only such caches keep their full slabs on a list, so only here can the count be held against
	// nr_slabs.
	if (s->flags & SLAB_STORE_USER) {
		for (page *pg : list_entries(&n->full, &page::lru)) {
			validate_slab_slab(s, pg, map);
			count++;
		}
		long nr_slabs = __atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED);
		if (count != nr_slabs)
			printk(KERN_ERR "SLUB: %s %ld slabs counted but counter=%ld\n", s->name, count, nr_slabs);
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return count;
}

// One call site and what its objects share.
struct location {
	long count;
	unsigned long addr;
	long long sum_time;
	long min_time;
	long max_time;
	long min_pid;
	long max_pid;
	cpumask cpus;
	unsigned long nodes;
};

struct loc_track {
	unsigned long max;
	unsigned long count;
	location *loc;
};

constexpr unsigned long FIRST_LOCATIONS = PAGE_SIZE / sizeof(location);

void free_loc_track(loc_track *t)
{
	if (t->max)
		free_pages((unsigned long)t->loc, get_order(sizeof(location) * t->max));
}

bool alloc_loc_track(loc_track *t, unsigned long max, gfp_t flags)
{
	auto *l = (location *)__get_free_pages(flags, get_order(sizeof(location) * max));
	if (!l)
		return false;
	if (t->count)
		memcpy(l, t->loc, sizeof(location) * t->count);
	// Must run before t->max changes, as the old table's page order is worked out from it. If the
	// allocation above failed, the old table is still whole.
	free_loc_track(t);
	t->max = max;
	t->loc = l;
	return true;
}

void add_location(loc_track *t, const track *tr)
{
	long age = (long)(jiffies - tr->when);
	// Binary search with both bounds outside the range: loc[start] is below the wanted address and
	// loc[end] above it, with -1 and count as imaginary ends. For 30 in 10, 20, 40, pos goes 1,
	// then 2, then meets end at 2, where the new entry belongs.
	long start = -1, end = (long)t->count, pos;
	for (;;) {
		pos = start + (end - start + 1) / 2;
		if (pos == end)
			break;
		location *l = &t->loc[pos];
		if (tr->addr == l->addr) {
			l->count++;
			// A record with no time adds to the count only.
			if (tr->when) {
				l->sum_time += age;
				l->min_time = min(l->min_time, age);
				l->max_time = max(l->max_time, age);
				l->min_pid = min(l->min_pid, (long)tr->pid);
				l->max_pid = max(l->max_pid, (long)tr->pid);
				cpumask_set_cpu(tr->cpu, &l->cpus);
			}
			return;
		}
		if (tr->addr < l->addr)
			end = pos;
		else
			start = pos;
	}
	// A table that cannot grow drops the site.
	if (t->count >= t->max && !alloc_loc_track(t, 2 * t->max, GFP_ATOMIC))
		return;
	// Taken after the growth step, which may have moved the table.
	location *l = t->loc + pos;
	if (pos < (long)t->count)
		memmove(l + 1, l, (t->count - pos) * sizeof(location));
	t->count++;
	l->count = 1;
	l->addr = tr->addr;
	l->sum_time = age;
	l->min_time = age;
	l->max_time = age;
	l->min_pid = tr->pid;
	l->max_pid = tr->pid;
	cpumask_clear(&l->cpus);
	cpumask_set_cpu(tr->cpu, &l->cpus);
	l->nodes = 1;
}

void process_slab(loc_track *t, kmem_cache *s, page *pg, track_item alloc, unsigned long *map)
{
	char *addr = (char *)page_address(pg);
	mark_free_objects(s, pg, map);
	char *p;
	for_each_object(p, s, addr, pg->objects)
		if (!test_bit(slab_index(p, s, addr), map))
			add_location(t, get_track(s, p, alloc));
}

int print_location(char *buf, int len, const location *l)
{
	len += sprintf(buf + len, "%7ld ", l->count);
	if (l->addr)
		len += sprint_symbol(buf + len, l->addr);
	else
		len += sprintf(buf + len, "<not-available>");
	// For ages 10, 20 and 60 the sum is 90, giving age=10/30/60. A single object has a sum equal
	// to its minimum and prints one number.
	if (l->sum_time != l->min_time)
		len += sprintf(buf + len, " age=%ld/%ld/%ld", l->min_time, (long)div_s64(l->sum_time, (s32)l->count),
			       l->max_time);
	else
		len += sprintf(buf + len, " age=%ld", l->min_time);
	if (l->min_pid != l->max_pid)
		len += sprintf(buf + len, " pid=%ld-%ld", l->min_pid, l->max_pid);
	else
		len += sprintf(buf + len, " pid=%ld", l->min_pid);
	// The CPU list is capped 50 bytes short of the page end, which leaves room for the newline.
	if (num_online_cpus() > 1 && !cpumask_empty(&l->cpus) && len < (int)PAGE_SIZE - 60) {
		len += sprintf(buf + len, " cpus=");
		len += cpulist_scnprintf(buf + len, PAGE_SIZE - len - 50, &l->cpus);
	}
	return len + sprintf(buf + len, "\n");
}

}  // namespace

extern "C" {

long validate_slab_cache(kmem_cache *s)
{
	unsigned long *map = alloc_object_map(s, GFP_KERNEL);
	if (!map)
		return -ENOMEM;
	flush_all(s);
	long count = validate_slab_node(s, get_node(s), map);
	kfree(map);
	return count;
}

int list_locations(kmem_cache *s, char *buf, track_item alloc)
{
	loc_track t = {0, 0, nullptr};
	unsigned long *map = alloc_object_map(s, GFP_TEMPORARY);
	// A failed map skips the table allocation, and kfree accepts null, so one branch handles both
	// failures.
	if (!map || !alloc_loc_track(&t, FIRST_LOCATIONS, GFP_TEMPORARY)) {
		kfree(map);
		return sprintf(buf, "Out of memory\n");
	}
	flush_all(s);
	kmem_cache_node *n = get_node(s);
	if (__atomic_load_n(&n->nr_slabs.counter, __ATOMIC_RELAXED)) {
		unsigned long flags;
		spin_lock_irqsave(&n->list_lock, flags);
		for (page *pg : list_entries(&n->partial, &page::lru))
			process_slab(&t, s, pg, alloc, map);
		for (page *pg : list_entries(&n->full, &page::lru))
			process_slab(&t, s, pg, alloc, map);
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	int len = 0;
	for (unsigned long i = 0; i < t.count; i++) {
		// Room for one more line, whatever its symbol.
		if (len > (int)(PAGE_SIZE - KSYM_SYMBOL_LEN - 100))
			break;
		len = print_location(buf, len, &t.loc[i]);
	}
	free_loc_track(&t);
	kfree(map);
	// t.count outlives the freed table, and with no entries len is still 0, so the text starts the
	// buffer.
	if (!t.count)
		len += sprintf(buf, "No data\n");
	return len;
}
}
