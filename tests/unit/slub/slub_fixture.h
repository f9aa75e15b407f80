// A fresh object allocator for every test: the kmalloc caches are created again over the
// real page allocator on a fresh simulated machine (16 MB, the first 4 MB of it the DMA zone,
// its RAM full of junk), with four CPU numbers in use and every allocation flag allowed.
#pragma once

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "ub_kmem_host.h"

#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>

// Forgets every cache, builds the machine again and starts the allocator on it.
inline void slub_restart()
{
	memset(kmalloc_caches, 0, sizeof(kmalloc_caches));
	memset(ub_kmalloc_caches, 0, sizeof(ub_kmalloc_caches));
	memset(kmalloc_caches_dma, 0, sizeof(kmalloc_caches_dma));
	INIT_LIST_HEAD(&slab_caches);
	slab_state = slab_states::DOWN;
	slub_min_order = 0;
	slub_max_order = 3;
	slub_min_objects = 0;
	slub_nomerge = 0;
	slub_debug = 0;
	slub_debug_slabs = nullptr;
	disable_higher_order_debug = 0;
	kmem_size = sizeof(kmem_cache);
	kmem_cach_cpu_free_init_once = CPU_MASK_NONE;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		per_cpu(kmem_cache_cpu_free, cpu) = nullptr;
	cpu_chain.head = nullptr;
	fake_machine::build({.dma = 1024, .normal = 3072, .high = 0});
	fake_machine::fill_ram(0xa7);
	gfp_allowed_mask = 0x7fffff;
	kmem_cache_init();
}

class slub_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_nr_cpu_ids = nr_cpu_ids;
		saved_gfp_mask = gfp_allowed_mask;
		nr_cpu_ids = 4;
		gfp_allowed_mask = 0x7fffff;
		for (int cpu = 1; cpu < online_cpus(); cpu++)
			set_cpu_online(cpu, true);
		printk_ratelimit_state.begin = 0;
		printk_ratelimit_state.printed = 0;
		printk_ratelimit_state.missed = 0;
		restart();
	}

	void TearDown() override
	{
		for (int cpu = 1; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, false);
		nr_cpu_ids = saved_nr_cpu_ids;
		gfp_allowed_mask = saved_gfp_mask;
	}

	// CPUs online while the test runs (CPU 0 and the next ones).
	virtual int online_cpus() { return 1; }

	static void restart() { slub_restart(); }

	int saved_nr_cpu_ids;
	gfp_t saved_gfp_mask;
};

// The slab page of an object.
inline page *slab_of(const void *obj) { return virt_to_head_page(obj); }

// A cache that nothing else merges into or with.
inline kmem_cache *own_cache(const char *name, size_t size, unsigned long flags = 0, void (*ctor)(void *) = nullptr,
			     size_t align = 0)
{
	int saved = slub_nomerge;
	slub_nomerge = 1;
	kmem_cache *s = kmem_cache_create(name, size, align, flags, ctor);
	slub_nomerge = saved;
	return s;
}

inline int objects_per_slab(const kmem_cache *s) { return s->oo.x & 0xffff; }
inline int slab_order(const kmem_cache *s) { return s->oo.x >> 16; }
inline int nr_slabs(kmem_cache *s) { return s->local_node.nr_slabs.counter; }

// Pages taken from the page allocator, and a VM counter.
inline unsigned long host_pages_in_use() { return fake_machine::pages_in_use(); }
inline long host_zone_stat(zone_stat_item item) { return fake_machine::zone_stat(item); }

// The bytes [from, to) of p all hold value.
inline bool bytes_are(const void *p, int from, int to, unsigned char value)
{
	for (int i = from; i < to; i++)
		if (((const unsigned char *)p)[i] != value)
			return false;
	return true;
}
