// Huge pages: the pool of 2 MB frames, its counters and the tunables that size it.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/mmzone.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

#define HUGETLB_PAGE_ORDER 9  // 2 MB with PAE paging
#define HUGE_MAX_HSTATE 2

extern "C" {
struct ctl_table;
struct page;

struct hstate {
	int next_nid_to_alloc;
	int next_nid_to_free;
	unsigned int order;
	unsigned long mask;
	unsigned long max_huge_pages;
	unsigned long nr_huge_pages;
	unsigned long free_huge_pages;
	unsigned long resv_huge_pages;
	unsigned long surplus_huge_pages;
	unsigned long nr_overcommit_huge_pages;
	list_head hugepage_freelists[MAX_NUMNODES];
	unsigned int nr_huge_pages_node[MAX_NUMNODES];
	unsigned int free_huge_pages_node[MAX_NUMNODES];
	unsigned int surplus_huge_pages_node[MAX_NUMNODES];
	char name[32];
};

extern hstate hstates[HUGE_MAX_HSTATE];
extern unsigned int max_hstate;
extern unsigned int default_hstate_idx;
extern spinlock_t hugetlb_lock;
// GFP_HIGHUSER, or GFP_HIGHUSER_MOVABLE while "hugepages_treat_as_movable" is set.
extern gfp_t htlb_alloc_mask;
extern int hugepages_treat_as_movable;
// The group allowed to create huge shared memory ("hugetlb_shm_group").
extern gid_t sysctl_hugetlb_shm_group;

void hugetlb_add_hstate(unsigned int order);
hstate *size_to_hstate(unsigned long size);
// The compound destructor of a huge page: back to the pool, or to the buddy allocator when
// the pool holds surplus pages.
void free_huge_page(page *pg);
bool PageHuge(page *pg);
// Base pages in the default pool.
unsigned long hugetlb_total_pages(void);
// The default pool's lines of /proc/meminfo (none before a pool size exists).
struct seq_file;
void hugetlb_report_meminfo(seq_file *m);

int hugetlb_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);
int hugetlb_treat_movable_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				  loff_t *ppos);
int hugetlb_overcommit_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos);
}

inline hstate *default_hstate_ptr() { return &hstates[default_hstate_idx]; }
inline unsigned long huge_page_size(const hstate *h) { return 4096UL << h->order; }
inline unsigned int pages_per_huge_page(const hstate *h) { return 1U << h->order; }
