// A fresh object allocator for every test: the kmalloc caches are created again over an
// empty page pool, with four CPU numbers in use and every allocation flag allowed.
#pragma once

#include <gtest/gtest.h>

#include "page_pool_host.h"

#include <quorv/boot_services.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/mm.h>
#include <quorv/slab.h>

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
		restart();
	}

	void TearDown() override
	{
		for (int cpu = 1; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, false);
		nr_cpu_ids = saved_nr_cpu_ids;
		gfp_allowed_mask = saved_gfp_mask;
	}

	// CPUs online besides CPU 0 while the test runs.
	virtual int online_cpus() { return 1; }

	// Forgets every cache and starts the allocator again.
	static void restart()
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
		memset(per_cpu__kmem_cache_cpu_free, 0, sizeof(per_cpu__kmem_cache_cpu_free));
		cpu_chain.head = nullptr;
		kmem_cache_init();
	}

	int saved_nr_cpu_ids;
	gfp_t saved_gfp_mask;
};

// The slab page of an object.
inline page *slab_of(const void *obj) { return virt_to_head_page(obj); }
