// Huge pages: the pool of 2 MB frames, its counters and the tunables that size it.
#pragma once

#include <quorv/compiler.h>
#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/mmzone.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <asm/pgtable_types.h>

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
// The same pool's lines of a node's meminfo, written into buf; their length.
int hugetlb_report_node_meminfo(int nid, char *buf);

int hugetlb_sysctl_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);
int hugetlb_treat_movable_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				  loff_t *ppos);
int hugetlb_overcommit_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			       loff_t *ppos);

// Reservation maps: sorted, non-overlapping half-open ranges [from, to) of huge-page indexes.
struct file_region {
	list_head link;
	long from;
	long to;
};
// The pages of [f, t) not yet covered (room for the later add is made now); -ENOMEM.
long region_chg(list_head *head, long f, long t);
// Covers [f, t), merging the regions it touches.
long region_add(list_head *head, long f, long t);
// Drops everything from end on; the pages removed.
long region_truncate(list_head *head, long end);
// The pages of [f, t) covered.
long region_count(list_head *head, long f, long t);

// A private mapping's reservations, shared by its split and copied areas.
struct resv_map {
	kref refs;
	list_head regions;
};

struct vm_area_struct;
struct mm_struct;
struct inode;
struct address_space;
struct file;
struct pte_t;
struct pmd_t;
struct pud_t;
struct vm_operations_struct;
extern const vm_operations_struct hugetlb_vm_ops;

// Huge pages promised to a change of delta (negative gives back); -ENOMEM.
int hugetlb_acct_memory(hstate *h, long delta);
// A surplus page from the buddy allocator within nr_overcommit_hugepages, or none.
page *alloc_buddy_huge_page(hstate *h);
int hugetlb_reserve_pages(inode *inode, long from, long to, vm_area_struct *vma, int acctflag);
void hugetlb_unreserve_pages(inode *inode, long offset, long freed);
int hugetlb_fault(mm_struct *mm, vm_area_struct *vma, unsigned long address, unsigned int flags);
int copy_hugetlb_page_range(mm_struct *dst, mm_struct *src, vm_area_struct *vma);
void unmap_hugepage_range(vm_area_struct *vma, unsigned long start, unsigned long end, page *ref_page);
void __unmap_hugepage_range(vm_area_struct *vma, unsigned long start, unsigned long end, page *ref_page);
int follow_hugetlb_page(mm_struct *mm, vm_area_struct *vma, page **pages, vm_area_struct **vmas,
			unsigned long *position, int *length, int i, unsigned int flags);
void hugetlb_change_protection(vm_area_struct *vma, unsigned long address, unsigned long end,
			       pgprot_t newprot);
void reset_vma_resv_huge_pages(vm_area_struct *vma);
unsigned long vma_kernel_pagesize(vm_area_struct *vma);
unsigned long vma_mmu_pagesize(vm_area_struct *vma);
// The hstate of a huge mapping's file.
hstate *hstate_vma(vm_area_struct *vma);
hstate *hstate_inode(inode *inode);

// Page tables: huge pages are middle-level entries.
pte_t *huge_pte_alloc(mm_struct *mm, unsigned long addr, unsigned long sz);
pte_t *huge_pte_offset(mm_struct *mm, unsigned long addr);
int huge_pmd_unshare(mm_struct *mm, unsigned long *addr, pte_t *ptep);
int pmd_huge(pmd_t pmd);
int pud_huge(pud_t pud);
page *follow_huge_pmd(mm_struct *mm, unsigned long address, pmd_t *pmd, int write);
unsigned long hugetlb_get_unmapped_area(file *file, unsigned long addr, unsigned long len,
					unsigned long pgoff, unsigned long flags);

// hugetlbfs: the mount's block quota, and unlinked files on the internal mount.
int hugetlb_get_quota(address_space *mapping, long delta);
void hugetlb_put_quota(address_space *mapping, long delta);
#define HUGETLB_SHMFS_INODE 1
#define HUGETLB_ANONHUGE_INODE 2
struct user_struct;
file *hugetlb_file_setup(const char *name, size_t size, int acctflag, user_struct **user, int creat_flags);
bool is_file_hugepages(file *file);
}

inline hstate *default_hstate_ptr() { return &hstates[default_hstate_idx]; }
inline unsigned long huge_page_size(const hstate *h) { return 4096UL << h->order; }
inline unsigned int pages_per_huge_page(const hstate *h) { return 1U << h->order; }
