// A fresh address space with the bottom-up layout as the caller's, for the region tests:
// the overcommit, limits and personality it changes are put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>
#include <quorv/resource.h>
#include <quorv/rmap.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>

#include <vector>

constexpr unsigned long kPage = PAGE_SIZE;
constexpr unsigned long kAnonRW = MAP_PRIVATE | MAP_ANONYMOUS;
constexpr unsigned long kRW = PROT_READ | PROT_WRITE;

struct range {
	unsigned long start, end;
	bool operator==(const range &) const = default;
};

class MmSpace : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!mm_cachep)
			mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 0, 0, nullptr);
		if (!vm_area_cachep)
			vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(vm_area_struct), 0, 0, nullptr);
		if (!anon_vma_cachep)
			anon_vma_init();
		mmap_init();
		saved_rlim_ = current->signal->rlim[RLIMIT_STACK];
		saved_as_ = current->signal->rlim[RLIMIT_AS];
		saved_data_ = current->signal->rlim[RLIMIT_DATA];
		saved_flags_ = current->flags;
		saved_personality_ = current->personality;
		sysctl_overcommit_memory = OVERCOMMIT_ALWAYS;
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
		mm = new_mm();
		current->mm = mm;
	}

	void TearDown() override
	{
		current->mm = nullptr;
		if (mm)
			mmput(mm);
		EXPECT_EQ(percpu_counter_sum(&vm_committed_as), 0);
		percpu_counter_destroy(&vm_committed_as);
		current->signal->rlim[RLIMIT_STACK] = saved_rlim_;
		current->signal->rlim[RLIMIT_AS] = saved_as_;
		current->signal->rlim[RLIMIT_DATA] = saved_data_;
		current->flags = saved_flags_;
		current->personality = saved_personality_;
		sysctl_overcommit_memory = OVERCOMMIT_GUESS;
		sysctl_overcommit_ratio = 50;
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
	}

	static mm_struct *new_mm()
	{
		static task_struct owner;  // no beancounter: nothing is charged
		auto *m = (mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);
		m = mm_init(m, &owner);
		m->mmap_base = TASK_UNMAPPED_BASE;
		m->get_unmapped_area = arch_get_unmapped_area;
		m->unmap_area = arch_unmap_area;
		return m;
	}

	static unsigned long map(unsigned long addr, unsigned long len, unsigned long flags = kAnonRW,
				 unsigned long prot = kRW, unsigned long pgoff = 0)
	{
		return do_mmap_pgoff(nullptr, addr, len, prot, flags, pgoff);
	}

	std::vector<range> regions() const
	{
		std::vector<range> out;
		for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
			out.push_back({v->vm_start, v->vm_end});
		return out;
	}

	// The list, its back links, the tree and map_count agree, in address order.
	void expect_consistent() const
	{
		int n = 0;
		vm_area_struct *prev = nullptr;
		rb_node *node = rb_first(&mm->mm_rb);
		for (vm_area_struct *v = mm->mmap; v; prev = v, v = v->vm_next, n++) {
			EXPECT_EQ(v->vm_prev, prev);
			EXPECT_LT(v->vm_start, v->vm_end);
			if (prev) {
				EXPECT_LE(prev->vm_end, v->vm_start);
			}
			ASSERT_EQ(node, &v->vm_rb);
			node = rb_next(node);
		}
		EXPECT_EQ(node, nullptr);
		EXPECT_EQ(mm->map_count, n);
	}

	mm_struct *mm = nullptr;
	rlimit saved_rlim_, saved_as_, saved_data_;
	unsigned int saved_flags_, saved_personality_;
};
