// I/O virtual address ranges of a remapping domain: a tree of ranges by first frame, searched
// from the top of the limit downwards (below the 32-bit limit from where the last such
// allocation ended), reserved windows merged into what they overlap.
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/iova.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/slab.h>

extern "C" {

// One cache for all domains, made on first use; a failed creation is tried again at the next
// allocation.
static kmem_cache *iommu_iova_cache;

int iommu_iova_cache_init(void)
{
	if (!iommu_iova_cache)
		iommu_iova_cache = kmem_cache_create("iommu_iova", sizeof(iova), 0, 0, nullptr);
	return iommu_iova_cache ? 0 : -ENOMEM;
}

iova *alloc_iova_mem(void)
{
	if (iommu_iova_cache_init())
		return nullptr;
	// Must not sleep: reserve_iova gets here with the domain's spinlock held and interrupts off.
	return static_cast<iova *>(kmem_cache_alloc(iommu_iova_cache, GFP_ATOMIC));
}

void free_iova_mem(iova *iova)
{
	kmem_cache_free(iommu_iova_cache, iova);
}

void init_iova_domain(iova_domain *iovad, unsigned long pfn_32bit)
{
	spin_lock_init(&iovad->iova_rbtree_lock);
	iovad->rbroot = RB_ROOT;
	iovad->cached32_node = nullptr;
	iovad->dma_32bit_pfn = pfn_32bit;
}

// Picks the range from which the downward search starts. For the 32-bit limit it resumes below the
// cached range: if that starts at 0xffff0, the limit drops to 0xfffef. A null result means that no
// range lies below.
static rb_node *__get_cached_rbnode(iova_domain *iovad, unsigned long *limit_pfn)
{
	if (*limit_pfn != iovad->dma_32bit_pfn || !iovad->cached32_node)
		return rb_last(&iovad->rbroot);
	rb_node *prev_node = rb_prev(iovad->cached32_node);
	*limit_pfn = rb_entry(iovad->cached32_node, iova, node)->pfn_lo - 1;
	return prev_node;
}

static void __cached_rbnode_delete_update(iova_domain *iovad, iova *free)
{
	if (!iovad->cached32_node)
		return;
	iova *cached = rb_entry(iovad->cached32_node, iova, node);
	if (free->pfn_lo >= cached->pfn_lo)
		iovad->cached32_node = rb_next(&free->node);
}

static unsigned long floor_log2(unsigned long v)
{
	// The index of the highest set bit, 3 for 8 to 15. v must not be 0, for which the builtin is
	// undefined.
	return 8 * sizeof(long) - 1 - (unsigned long)__builtin_clzl(v);
}

static unsigned long round_up_pow2(unsigned long v)
{
	// Taking v - 1 first leaves powers of two as they are: 5 gives 8, and 8 stays 8.
	return v <= 1 ? 1 : 1UL << (floor_log2(v - 1) + 1);
}

// Padding that puts the range's start on a multiple of its (power-of-two) size.
static unsigned long iova_get_pad_size(unsigned long size, unsigned long limit_pfn)
{
	unsigned int pad_size = 0;
	if (size > 1) {
		unsigned long align = 1UL << floor_log2(size);
		// With size 4 and limit 0x1005 the padding is 2, so the range becomes 0x1000 to 0x1003 and
		// the top two frames stay free.
		pad_size = (unsigned int)((limit_pfn + 1) % align);
	}
	return pad_size;
}

static void iova_insert_rbtree(rb_root *root, iova *iova)
{
	rb_node **new_node = &root->rb_node, *parent = nullptr;
	while (*new_node) {
		struct iova *this_iova = rb_entry(*new_node, struct iova, node);
		parent = *new_node;
		if (iova->pfn_lo < this_iova->pfn_lo)
			new_node = &(*new_node)->rb_left;
		else if (iova->pfn_lo > this_iova->pfn_lo)
			new_node = &(*new_node)->rb_right;
		else
			BUG();  // two ranges cannot start at one frame
	}
	rb_link_node(&iova->node, parent, new_node);
	rb_insert_color(&iova->node, root);
}

static int __alloc_and_insert_iova_range(iova_domain *iovad, unsigned long size, unsigned long limit_pfn,
	iova *new_iova, bool size_aligned)
{
	// The search lowers limit_pfn, but the cache test at the end needs the limit that was asked
	// for.
	unsigned long saved_pfn = limit_pfn;
	unsigned long pad_size = 0;
	unsigned long flags;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	rb_node *curr = __get_cached_rbnode(iovad, &limit_pfn);
	while (curr) {
		iova *curr_iova = rb_entry(curr, iova, node);
		// The range lies wholly above the limit and does not narrow the gap.
		if (limit_pfn < curr_iova->pfn_lo) {
			curr = rb_prev(curr);
			continue;
		}
		// If the limit falls inside the range there is no gap above it, and the search goes on
		// below its start.
		if (limit_pfn >= curr_iova->pfn_hi) {
			if (size_aligned)
				pad_size = iova_get_pad_size(size, limit_pfn);
			if (curr_iova->pfn_hi + size + pad_size <= limit_pfn)
				break;  // the gap above this range fits
		}
		// A range from frame 0 leaves nothing below it.
		if (!curr_iova->pfn_lo)
			goto no_room;
		limit_pfn = curr_iova->pfn_lo - 1;
		curr = rb_prev(curr);
	}
	if (!curr) {
		if (size_aligned)
			pad_size = iova_get_pad_size(size, limit_pfn);
		// Nothing lies below any more, so IOVA_START_PFN is the floor instead of a range's end.
		if (IOVA_START_PFN + size + pad_size > limit_pfn)
			goto no_room;
	}
	// The range goes to the top of the gap, less the padding. With a range ending at 0x1ff, limit
	// 0x20f and aligned size 16, it gets 0x200 to 0x20f.
	new_iova->pfn_lo = limit_pfn - (size + pad_size) + 1;
	new_iova->pfn_hi = new_iova->pfn_lo + size - 1;
	iova_insert_rbtree(&iovad->rbroot, new_iova);
	if (saved_pfn == iovad->dma_32bit_pfn)
		iovad->cached32_node = &new_iova->node;
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return 0;
no_room:
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return -ENOMEM;
}

// An aligned request is rounded up, so the range may be larger than asked for: 5 frames take 8.
// Null means no memory or no gap.
iova *alloc_iova(iova_domain *iovad, unsigned long size, unsigned long limit_pfn, bool size_aligned)
{
	iova *new_iova = alloc_iova_mem();
	if (!new_iova)
		return nullptr;
	if (size_aligned)
		size = round_up_pow2(size);
	if (__alloc_and_insert_iova_range(iovad, size, limit_pfn, new_iova, size_aligned)) {
		free_iova_mem(new_iova);
		return nullptr;
	}
	return new_iova;
}

iova *find_iova(iova_domain *iovad, unsigned long pfn)
{
	unsigned long flags;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	rb_node *node = iovad->rbroot.rb_node;
	while (node) {
		iova *iova = rb_entry(node, struct iova, node);
		if (pfn >= iova->pfn_lo && pfn <= iova->pfn_hi) {
			spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
			return iova;  // only its caller frees it
		}
		node = pfn < iova->pfn_lo ? node->rb_left : node->rb_right;
	}
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return nullptr;
}

// The range must be in this domain's tree. It is freed once it is out of the tree and the lock is
// dropped.
void __free_iova(iova_domain *iovad, iova *iova)
{
	unsigned long flags;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	// Must come before rb_erase: it takes the successor from the node's links, and a cached
	// pointer to this node would outlive it.
	__cached_rbnode_delete_update(iovad, iova);
	rb_erase(&iova->node, &iovad->rbroot);
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	free_iova_mem(iova);
}

// Any frame inside the range will do, and a frame in no range is ignored. The lock is dropped
// between lookup and removal, so one range must not be freed twice at once.
void free_iova(iova_domain *iovad, unsigned long pfn)
{
	iova *iova = find_iova(iovad, pfn);
	if (iova)
		__free_iova(iovad, iova);
}
EXPORT_SYMBOL(free_iova);

void put_iova_domain(iova_domain *iovad)
{
	unsigned long flags;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	rb_node *node = rb_first(&iovad->rbroot);
	while (node) {
		iova *iova = rb_entry(node, struct iova, node);
		rb_erase(node, &iovad->rbroot);
		free_iova_mem(iova);
		// Starts again at the first node, as the old one is freed and cannot be stepped from.
		node = rb_first(&iovad->rbroot);
	}
	iovad->cached32_node = nullptr;
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
}

static bool __is_range_overlap(rb_node *node, unsigned long pfn_lo, unsigned long pfn_hi)
{
	iova *iova = rb_entry(node, struct iova, node);
	// Both ends are inclusive: 10 to 19 and 20 to 25 touch but do not overlap.
	return pfn_lo <= iova->pfn_hi && pfn_hi >= iova->pfn_lo;
}

static iova *__insert_new_range(iova_domain *iovad, unsigned long pfn_lo, unsigned long pfn_hi)
{
	iova *iova = alloc_iova_mem();
	if (!iova)
		return nullptr;
	iova->pfn_hi = pfn_hi;
	iova->pfn_lo = pfn_lo;
	iova_insert_rbtree(&iovad->rbroot, iova);
	return iova;
}

// The result need not span the whole window: it may be an older range that was widened, or a new
// one for the part left over. Null means that the allocation failed.
iova *reserve_iova(iova_domain *iovad, unsigned long pfn_lo, unsigned long pfn_hi)
{
	unsigned long flags;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	bool overlap = false;
	for (rb_node *node = rb_first(&iovad->rbroot); node; node = rb_next(node)) {
		if (!__is_range_overlap(node, pfn_lo, pfn_hi)) {
			// The tree is sorted, so after the first gap behind an overlap nothing further can
			// match.
			if (overlap)
				break;
			continue;
		}
		iova *iova = rb_entry(node, struct iova, node);
		// The old range grows downwards, and the window keeps only what lies above it. Reserving 5
		// to 25 over 10 to 19 widens that range to 5 to 19 and leaves 20 to 25 to insert.
		if (pfn_lo < iova->pfn_lo)
			iova->pfn_lo = pfn_lo;
		if (pfn_hi > iova->pfn_hi)
			pfn_lo = iova->pfn_hi + 1;
		if (pfn_lo >= iova->pfn_lo && pfn_hi <= iova->pfn_hi) {
			spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
			return iova;
		}
		overlap = true;
	}
	iova *iova = __insert_new_range(iovad, pfn_lo, pfn_hi);
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return iova;
}

// Holds the lock of from while reserve_iova takes that of to, so the two must be different
// domains.
void copy_reserved_iova(iova_domain *from, iova_domain *to)
{
	unsigned long flags;
	spin_lock_irqsave(&from->iova_rbtree_lock, flags);
	for (rb_node *node = rb_first(&from->rbroot); node; node = rb_next(node)) {
		iova *iova = rb_entry(node, struct iova, node);
		if (!reserve_iova(to, iova->pfn_lo, iova->pfn_hi))
			printk(KERN_ERR "Reserve iova range %lx@%lx failed\n", iova->pfn_lo, iova->pfn_lo);
	}
	spin_unlock_irqrestore(&from->iova_rbtree_lock, flags);
}

}  // extern "C"
