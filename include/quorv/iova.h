// I/O virtual address ranges of one remapping domain, in page frames: allocated from the top
// of a limit downwards, reserved as fixed windows, found by frame and freed.
#pragma once

#include <quorv/rbtree.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

#define IOVA_START_PFN 1  // frame 0 is never handed out

extern "C" {
struct iova {
	rb_node node;
	unsigned long pfn_hi;  // inclusive
	unsigned long pfn_lo;
};

struct iova_domain {
	spinlock_t iova_rbtree_lock;
	rb_root rbroot;  // by pfn_lo
	rb_node *cached32_node;  // where the next search below the 32-bit limit starts
	unsigned long dma_32bit_pfn;
};

// The records' cache (allocation never sleeps).
iova *alloc_iova_mem(void);
void free_iova_mem(iova *iova);
int iommu_iova_cache_init(void);

void init_iova_domain(iova_domain *iovad, unsigned long pfn_32bit);
iova *alloc_iova(iova_domain *iovad, unsigned long size, unsigned long limit_pfn, bool size_aligned);
iova *find_iova(iova_domain *iovad, unsigned long pfn);
void __free_iova(iova_domain *iovad, iova *iova);
void free_iova(iova_domain *iovad, unsigned long pfn);
void put_iova_domain(iova_domain *iovad);
iova *reserve_iova(iova_domain *iovad, unsigned long pfn_lo, unsigned long pfn_hi);
void copy_reserved_iova(iova_domain *from, iova_domain *to);
}
