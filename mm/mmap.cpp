// The region set of an address space: lookup, linking into the list, the tree and the file,
// merging, splitting, unmapping and the tear-down at exit.
#include <asm/tlb.h>
#include <quorv/backing-dev.h>
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/mm.h>
#include <quorv/mmu_notifier.h>
#include <quorv/profile.h>
#include <quorv/percpu_counter.h>
#include <quorv/rmap.h>
#include <quorv/rwsem.h>
#include <quorv/security.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/swap.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
constexpr pgprotval_t prot_none = 0x120;
constexpr pgprotval_t prot_ro_nx = 0x8000000000000025ULL;
constexpr pgprotval_t prot_rw_nx = 0x8000000000000027ULL;
constexpr pgprotval_t prot_ro_x = 0x25;
constexpr pgprotval_t prot_rw_x = 0x27;
}  // namespace

extern "C" {
int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

// Private writable pages start read-only so that the first write breaks the sharing.
pgprot_t protection_map[16] = {
	{ prot_none }, { prot_ro_nx }, { prot_ro_nx }, { prot_ro_nx },
	{ prot_ro_x }, { prot_ro_x },  { prot_ro_x },  { prot_ro_x },
	{ prot_none }, { prot_ro_nx }, { prot_rw_nx }, { prot_rw_nx },
	{ prot_ro_x }, { prot_ro_x },  { prot_rw_x },  { prot_rw_x },
};

// The access and sharing bits form the table index; all other flags are masked off to keep it
// within the 16 entries.
pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	return protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)];
}
}

// Returns the lowest region that ends above addr, with the predecessor and the link slot for a new
// node. When that region already contains addr the descent stops early: the slot is then occupied
// and *pprev need not be the direct neighbour, so linking there is right only for a free range.
vm_area_struct *find_vma_prepare(mm_struct *mm, unsigned long addr, vm_area_struct **pprev,
				 rb_node ***rb_link, rb_node **rb_parent)
{
	rb_node **link = &mm->mm_rb.rb_node;
	rb_node *parent = nullptr, *prev_node = nullptr;
	vm_area_struct *vma = nullptr;
	// With [1,3) at the root and [5,7) on its right, addr 4 goes right at the first and records it
	// as predecessor, then goes left at the second. It ends in the empty left slot of [5,7), which
	// is also the region returned.
	while (*link) {
		parent = *link;
		auto *tmp = rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(parent);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			link = &parent->rb_left;
		} else {
			prev_node = parent;
			link = &parent->rb_right;
		}
	}
	*pprev = prev_node ? rb_entry<vm_area_struct, &vm_area_struct::vm_rb>(prev_node) : nullptr;
	*rb_link = link;
	*rb_parent = parent;
	return vma;
}

namespace {
void vma_link_list(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev)
{
	vma->vm_prev = prev;
	if (prev) {
		vma->vm_next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		vma->vm_next = mm->mmap;
		mm->mmap = vma;
	}
	if (vma->vm_next)
		vma->vm_next->vm_prev = vma;
}

// The file side of a new region: writer counts and the file's tree or nonlinear list.
// Caller holds the mapping's i_mmap_lock.
void vma_link_file(vm_area_struct *vma)
{
	file *f = vma->vm_file;
	if (!f)
		return;
	address_space *mapping = f->f_mapping;
	if (vma->vm_flags & VM_DENYWRITE)
		__atomic_sub_fetch(&vma_file_inode(f)->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
	if (vma->vm_flags & VM_SHARED)
		mapping->i_mmap_writable++;
	if (vma->vm_flags & VM_NONLINEAR)
		list_add_tail(&vma->shared.vm_set.list, &mapping->i_mmap_nonlinear);
	else
		vma_prio_tree_insert(vma, &mapping->i_mmap);
}

// Needs the lock of vma->anon_vma, if there is one. The file side and map_count are left to the
// callers, as vma_adjust links the file side earlier than the rest.
void vma_link_all(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link,
		  rb_node *rb_parent)
{
	vma_link_list(mm, vma, prev);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
	__anon_vma_link(vma);
}

// Out of list and tree; a lookup cache on it moves to prev.
void vma_unlink(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev)
{
	vm_area_struct *next = vma->vm_next;
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
	rb_erase(&vma->vm_rb, &mm->mm_rb);
	// vma_adjust frees the region soon after, and a stale cache would hand it to the next lookup.
	if (mm->mmap_cache == vma)
		mm->mmap_cache = prev;
}

inline void anon_lock(anon_vma *av)
{
	if (av)
		spin_lock(&av->lock);
}
inline void anon_unlock(anon_vma *av)
{
	if (av)
		spin_unlock(&av->lock);
}

bool is_mergeable_vma(vm_area_struct *vma, file *f, unsigned long vm_flags)
{
	if ((vma->vm_flags ^ vm_flags) & ~VM_CAN_NONLINEAR)
		return false;
	if (vma->vm_file != f)
		return false;
	// A merge frees a region in vma_adjust without calling close, so a region with that hook must
	// stay on its own.
	return !(vma->vm_ops && vma->vm_ops->close);
}

// A missing anchor fits any other, as the merged region takes the one that exists. Two different
// anchors cannot be joined, because a region holds only one.
bool is_mergeable_anon_vma(anon_vma *a1, anon_vma *a2) { return !a1 || !a2 || a1 == a2; }

// vma may grow down to take a range ending at its start.
bool can_vma_merge_before(vm_area_struct *vma, unsigned long vm_flags, anon_vma *av, file *f,
			  unsigned long vm_pgoff)
{
	return is_mergeable_vma(vma, f, vm_flags) && is_mergeable_anon_vma(av, vma->anon_vma) &&
	       vma->vm_pgoff == vm_pgoff;
}

// vma may grow up to take a range starting at its end.
bool can_vma_merge_after(vm_area_struct *vma, unsigned long vm_flags, anon_vma *av, file *f,
			 unsigned long vm_pgoff)
{
	// The offsets must run on without a gap: a region of 3 pages at vm_pgoff 10 takes only a range
	// at offset 13.
	return is_mergeable_vma(vma, f, vm_flags) && is_mergeable_anon_vma(av, vma->anon_vma) &&
	       vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

// Neighbours may share an anchor when they could merge apart from their access bits.
bool anon_vma_compatible(vm_area_struct *a, vm_area_struct *b)
{
	// A later protection change may make the access bits equal. Sharing the anchor now keeps that
	// merge possible, while two different anchors would rule it out.
	return a->vm_end == b->vm_start &&
	       !((a->vm_flags ^ b->vm_flags) & ~(VM_READ | VM_WRITE | VM_EXEC)) && a->vm_file == b->vm_file &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}
}  // namespace

extern "C" {
void __vma_link_rb(mm_struct *mm, vm_area_struct *vma, rb_node **rb_link, rb_node *rb_parent)
{
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	rb_insert_color(&vma->vm_rb, &mm->mm_rb);
}

// The slot must come from find_vma_prepare with no change to the tree since. i_mmap_lock is taken
// before the anchor's lock, as in vma_adjust; the opposite order in one place could deadlock.
void vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link,
	      rb_node *rb_parent)
{
	address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	if (mapping) {
		spin_lock(&mapping->i_mmap_lock);
		vma->vm_truncate_count = mapping->truncate_count;
	}
	anon_lock(vma->anon_vma);
	vma_link_all(mm, vma, prev, rb_link, rb_parent);
	vma_link_file(vma);
	anon_unlock(vma->anon_vma);
	if (mapping)
		spin_unlock(&mapping->i_mmap_lock);
	mm->map_count++;
}

}

// For vma_adjust, which holds the locks and has linked the file side already. An overlap here is a
// bug in the caller, not an error to report.
void __insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev;
	rb_node **rb_link, *rb_parent;
	vm_area_struct *next = find_vma_prepare(mm, vma->vm_start, &prev, &rb_link, &rb_parent);
	BUG_ON(next && next->vm_start < vma->vm_end);
	vma_link_all(mm, vma, prev, rb_link, rb_parent);
	mm->map_count++;
}

extern "C" {
int insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	// An anonymous region's offset is its page number, which keeps neighbours mergeable.
	if (!vma->vm_file) {
		BUG_ON(vma->anon_vma);
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	vm_area_struct *prev;
	rb_node **rb_link, *rb_parent;
	vm_area_struct *next = find_vma_prepare(mm, vma->vm_start, &prev, &rb_link, &rb_parent);
	// The region found is the first to end above vm_start, so the range is free exactly when that
	// region starts at or after vm_end.
	if (next && next->vm_start < vma->vm_end)
		return -ENOMEM;
	// Accounted as the last check, so a refusal for overlap has nothing to give back.
	if ((vma->vm_flags & VM_ACCOUNT) && cap_vm_enough_memory(mm, vma_pages(vma)))
		return -ENOMEM;
	vma_link(mm, vma, prev, rb_link, rb_parent);
	return 0;
}

// Gives vma its final bounds and offset and keeps the list, the trees and the anchors in step;
// mmap_sem is held for writing. Without insert, the new end decides whether next is swallowed,
// trimmed at its front or extended downwards. With insert, which is the other half of a split,
// next stays as it is.
void vma_adjust(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		vm_area_struct *insert)
{
	mm_struct *mm = vma->vm_mm;
	vm_area_struct *next = vma->vm_next;
	file *f = vma->vm_file;
	bool second_round = false;

	for (;;) {
		vm_area_struct *importer = nullptr;
		address_space *mapping = nullptr;
		prio_tree_root *root = nullptr;
		anon_vma *av = nullptr;
		long adjust_next = 0;
		int remove_next = 0;

		if (second_round || (next && !insert)) {
			if (second_round || end >= next->vm_end) {
				// vma takes next over whole (and the one after it, next round).
				remove_next = 1 + (end > next->vm_end);
				// For vma [0,2), next [2,4) and a third region [4,6), an end of 6 sets remove_next
				// to 2 and cuts this round to 4. The second round takes the third region whole
				// without comparing, so the end passed in must be that region's end.
				end = next->vm_end;
				av = next->anon_vma;
				importer = vma;
			} else if (end > next->vm_start) {
				// vma takes the start of next.
				adjust_next = (long)((end - next->vm_start) >> PAGE_SHIFT);
				av = next->anon_vma;
				importer = vma;
			} else if (end < vma->vm_end) {
				// vma gives its tail to next.
				adjust_next = -(long)((vma->vm_end - end) >> PAGE_SHIFT);
				av = next->anon_vma;
				importer = next;
			}
		}

		if (f) {
			mapping = f->f_mapping;
			if (!(vma->vm_flags & VM_NONLINEAR))
				root = &mapping->i_mmap;
			spin_lock(&mapping->i_mmap_lock);
			// A truncation that already scanned one side must rescan the importer.
			if (importer && vma->vm_truncate_count != next->vm_truncate_count)
				importer->vm_truncate_count = 0;
			if (insert) {
				insert->vm_truncate_count = vma->vm_truncate_count;
				vma_link_file(insert);
			}
		}

		// A move of vm_end alone needs no anchor lock for vma: the reverse map computes a page's
		// address from vm_start and vm_pgoff, and both stay.
		if (vma->anon_vma && (insert || importer || start != vma->vm_start))
			av = vma->anon_vma;
		if (av) {
			spin_lock(&av->lock);
			// An expanding region without an anchor takes the shrinking neighbour's.
			if (importer && !importer->anon_vma) {
				// Linked under the same hold of the lock as the change of bounds, so a reverse-map
				// walk cannot miss pages that pass to the importer.
				importer->anon_vma = av;
				__anon_vma_link(importer);
			}
		}

		if (root) {
			// The tree is ordered by file offset and length, so a region has to be out of it while
			// its bounds change.
			vma_prio_tree_remove(vma, root);
			if (adjust_next)
				vma_prio_tree_remove(next, root);
		}
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_pgoff = pgoff;
		if (adjust_next) {
			// adjust_next is a signed number of pages: 2 moves the start of next up by two pages
			// that vma took, -2 moves it down over two that vma gave. The offset moves along, so
			// each address keeps its place in the file.
			next->vm_start += adjust_next * (long)PAGE_SIZE;
			next->vm_pgoff += adjust_next;
		}
		if (root) {
			if (adjust_next)
				vma_prio_tree_insert(next, root);
			vma_prio_tree_insert(vma, root);
		}

		if (remove_next) {
			vma_unlink(mm, next, vma);
			if (f)
				remove_shared_vm_struct(next, f, mapping);
			if (next->anon_vma)
				__anon_vma_merge(vma, next);
		} else if (insert) {
			// Possible only now that vma has shrunk; before that, the overlap check in
			// __insert_vm_struct would fire.
			__insert_vm_struct(mm, insert);
		}

		if (av)
			spin_unlock(&av->lock);
		if (mapping)
			spin_unlock(&mapping->i_mmap_lock);

		if (!remove_next)
			return;
		// The removed region had its own file reference and its own place in map_count. fput may
		// sleep, so it waits until both spinlocks are dropped.
		if (f) {
			fput(f);
			if (next->vm_flags & VM_EXECUTABLE)
				removed_exe_file_vma(mm);
		}
		mm->map_count--;
		kmem_cache_free(vm_area_cachep, next);
		if (remove_next != 2)
			return;
		next = vma->vm_next;
		insert = nullptr;
		second_round = true;
	}
}

// Covers [addr, end) by stretching neighbours instead of adding a region. prev is the region
// before addr or the one that contains it. Null means that nothing was changed. On success, the
// region that held the range before may have been freed, and the caller goes on with the one
// returned.
vm_area_struct *vma_merge(mm_struct *mm, vm_area_struct *prev, unsigned long addr, unsigned long end,
			  unsigned long vm_flags, anon_vma *av, file *f, unsigned long pgoff, mempolicy *)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	if (vm_flags & VM_SPECIAL)
		return nullptr;

	vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	vm_area_struct *area = next;
	// A region ending exactly at end is the one being replaced: look past it.
	if (next && next->vm_end == end)
		next = next->vm_next;

	if (prev && prev->vm_end == addr && can_vma_merge_after(prev, vm_flags, av, f, pgoff)) {
		// prev and next must also fit each other: with a null av, each can match the range while
		// their own anchors differ. If [2,4) is itself a region between prev [0,2) and next [4,6),
		// prev grows to [0,6) and vma_adjust removes both others.
		if (next && end == next->vm_start && can_vma_merge_before(next, vm_flags, av, f, pgoff + pglen) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma))
			vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr);
		else
			vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr);
		return prev;
	}

	if (next && end == next->vm_start && can_vma_merge_before(next, vm_flags, av, f, pgoff + pglen)) {
		// Here the range is the tail of prev. For prev [0,4), range [2,4) and next [4,6), prev
		// shrinks to [0,2) and area, which is next, grows down to [2,6). Otherwise area is
		// stretched over the range and next, and its offset is that of next less pglen.
		if (prev && addr < prev->vm_end)
			vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr);
		else
			vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr);
		return area;
	}
	return nullptr;
}

// Offers a neighbour's anchor for reuse, the successor's first, so that different anchors do not
// block a later merge. Null means that neither neighbour has a fitting one.
anon_vma *find_mergeable_anon_vma(vm_area_struct *vma)
{
	vm_area_struct *near = vma->vm_next;
	if (near && near->anon_vma && anon_vma_compatible(vma, near))
		return near->anon_vma;
	near = vma->vm_prev;
	if (!near)
		return nullptr;
	BUG_ON(near->vm_end > vma->vm_start);
	if (near->anon_vma && anon_vma_compatible(near, vma))
		return near->anon_vma;
	return nullptr;
}

// addr must lie strictly inside vma. The new region is the lower half if new_below is set, else
// the upper, and vma stays valid as the other half. Cutting pages [10,20) at offset 5 at page 13
// with new_below 0 leaves vma [10,13) at 5 and makes [13,20) at 8.
int split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below)
{
	if ((vma->vm_flags & VM_HUGETLB) && (addr & (HPAGE_SIZE - 1)))
		return -EINVAL;
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	auto *nv = (vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!nv)
		return -ENOMEM;
	*nv = *vma;
	// The struct copy took over the list pointers of vma, which belong to the node of vma and not
	// to this one.
	INIT_LIST_HEAD(&nv->anon_vma_node);
	if (new_below) {
		nv->vm_end = addr;
	} else {
		nv->vm_start = addr;
		nv->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	// The new half holds the file in its own right, and remove_vma later undoes each of these
	// steps. They come before vma_adjust, which makes the region visible to others.
	if (nv->vm_file) {
		vma_get_file(nv->vm_file);
		if (nv->vm_flags & VM_EXECUTABLE)
			added_exe_file_vma(mm);
	}
	if (nv->vm_ops && nv->vm_ops->open)
		nv->vm_ops->open(nv);
	if (new_below)
		vma_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - nv->vm_start) >> PAGE_SHIFT), nv);
	else
		vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, nv);
	return 0;
}

// The successor is read before the region is freed. close runs while the region still holds its
// file reference.
vm_area_struct *remove_vma(vm_area_struct *vma)
{
	vm_area_struct *next = vma->vm_next;
	ub_memory_uncharge(vma->vm_mm, vma->vm_end - vma->vm_start, vma->vm_flags, vma->vm_file);
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file) {
		fput(vma->vm_file);
		if (vma->vm_flags & VM_EXECUTABLE)
			removed_exe_file_vma(vma->vm_mm);
	}
	kmem_cache_free(vm_area_cachep, vma);
	return next;
}
}

void remove_vma_list(mm_struct *mm, vm_area_struct *vma)
{
	// The peak has to be recorded before total_vm falls.
	update_hiwater_vm(mm);
	do {
		long nrpages = (long)vma_pages(vma);
		mm->total_vm -= nrpages;
		vm_stat_account(mm, vma->vm_flags, vma->vm_file, -nrpages);
		vma = remove_vma(vma);
	} while (vma);
}

// do_munmap calls this with the regions already detached, so the successor of prev is the first
// one that survives. Page tables can go only between the end of prev and the start of that one, as
// those outside still serve them; a ceiling of 0 means no upper limit.
void unmap_region(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, unsigned long start,
		  unsigned long end)
{
	vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	unsigned long nr_accounted = 0;
	lru_add_drain();
	mmu_gather *tlb = tlb_gather_mmu(mm, 0);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, vma, start, end, &nr_accounted, nullptr);
	vm_unacct_memory((long)nr_accounted);
	free_pgtables(tlb, vma, prev ? prev->vm_end : FIRST_USER_ADDRESS, next ? next->vm_start : 0);
	tlb_finish_mmu(tlb, start, end);
}

// Takes whole regions, so the caller must first have split at both edges. The run comes out as a
// list of its own, ended by null, which unmap_region and remove_vma_list then walk.
void detach_vmas_to_be_unmapped(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev,
				unsigned long end)
{
	vm_area_struct **insertion_point = prev ? &prev->vm_next : &mm->mmap;
	vm_area_struct *tail_vma;
	do {
		rb_erase(&vma->vm_rb, &mm->mm_rb);
		mm->map_count--;
		tail_vma = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	*insertion_point = vma;
	if (vma)
		vma->vm_prev = prev;
	tail_vma->vm_next = nullptr;

	// The freed hole tells the free-range finder where to look next.
	unsigned long addr;
	// arch_unmap_area belongs to the bottom-up search and gets the lower edge of the hole; any
	// other hook gets the upper edge.
	if (mm->unmap_area == arch_unmap_area)
		addr = prev ? prev->vm_end : mm->mmap_base;
	else
		addr = vma ? vma->vm_start : mm->mmap_base;
	if (mm->unmap_area)
		mm->unmap_area(mm, addr);
	mm->mmap_cache = nullptr;
}

extern "C" {
// The caller holds mmap_sem for writing. A range without regions is a success. If the second split
// fails, the first one stays, but the same pages remain mapped.
int do_munmap(mm_struct *mm, unsigned long start, size_t len)
{
	if ((start & ~PAGE_MASK) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	len = PAGE_ALIGN(len);
	if (len == 0)
		return -EINVAL;

	vm_area_struct *prev;
	vm_area_struct *vma = find_vma_prev(mm, start, &prev);
	if (!vma)
		return 0;
	unsigned long end = start + len;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		int error = split_vma(mm, vma, start, 0);
		if (error)
			return error;
		prev = vma;
	}
	// Looked up after the first split, because one region may hold both edges. Unmapping [3,6)
	// from [0,10) first gives [0,3) and [3,10), then [3,6) and [6,10).
	vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		int error = split_vma(mm, last, end, 1);
		if (error)
			return error;
	}
	// Read afresh, as the splits may have put a new region at the front of the range.
	vma = prev ? prev->vm_next : mm->mmap;

	// Must come before the unmapping: the unlock finds its pages through the page tables.
	if (mm->locked_vm) {
		for (vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next) {
			if (tmp->vm_flags & VM_LOCKED) {
				mm->locked_vm -= vma_pages(tmp);
				__munlock_vma_pages_range(tmp, tmp->vm_start, tmp->vm_end, 1);
			}
		}
	}

	detach_vmas_to_be_unmapped(mm, vma, prev, end);
	unmap_region(mm, vma, prev, start, end);
	remove_vma_list(mm, vma);
	return 0;
}

long sys_munmap(unsigned long addr, size_t len)
{
	profile_munmap(addr);
	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	int ret = do_munmap(mm, addr, len);
	up_write(&mm->mmap_sem);
	return ret;
}

// Takes no mmap_sem, so it is right only once nobody else uses mm. Pages go first, then page
// tables, then the regions, whose list the first two steps still walk.
void exit_mmap(mm_struct *mm)
{
	mmu_notifier_release(mm);
	if (mm->locked_vm) {
		for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
			if (vma->vm_flags & VM_LOCKED)
				__munlock_vma_pages_range(vma, vma->vm_start, vma->vm_end, 1);
		}
	}
	arch_exit_mmap(mm);

	vm_area_struct *vma = mm->mmap;
	if (!vma)
		return;
	lru_add_drain();
	unsigned long nr_accounted = 0;
	mmu_gather *tlb = tlb_gather_mmu(mm, 1);
	unsigned long end = unmap_vmas(&tlb, vma, 0, ~0UL, &nr_accounted, nullptr);
	vm_unacct_memory((long)nr_accounted);
	free_pgtables(tlb, vma, FIRST_USER_ADDRESS, 0);
	tlb_finish_mmu(tlb, 0, end);

	while (vma)
		vma = remove_vma(vma);
	// Nothing may reach the freed regions through the dying space.
	mm->mmap = nullptr;
	mm->mm_rb = RB_ROOT;
	mm->mmap_cache = nullptr;
	mm->map_count = 0;
	// By now free_pgtables must have given back every page-table page.
	BUG_ON(mm->nr_ptes);
}

vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff)
{
	vm_area_struct *vma = *vmap;
	mm_struct *mm = vma->vm_mm;
	// An anonymous region without pages yet takes the offset of its new place.
	if (!vma->vm_file && !vma->anon_vma)
		pgoff = addr >> PAGE_SHIFT;

	vm_area_struct *prev;
	rb_node **rb_link, *rb_parent;
	find_vma_prepare(mm, addr, &prev, &rb_link, &rb_parent);
	vm_area_struct *nv =
		vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff, nullptr);
	if (nv) {
		// The source itself was merged into: the caller goes on with the result.
		if (vma->vm_start <= nv->vm_start && nv->vm_start < vma->vm_end)
			*vmap = nv;
		return nv;
	}
	// A null from vma_merge means nothing was changed, so the slot found above still holds for
	// vma_link.
	nv = (vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!nv)
		return nullptr;
	*nv = *vma;
	INIT_LIST_HEAD(&nv->anon_vma_node);
	nv->vm_start = addr;
	nv->vm_end = addr + len;
	nv->vm_pgoff = pgoff;
	if (nv->vm_file) {
		vma_get_file(nv->vm_file);
		if (nv->vm_flags & VM_EXECUTABLE)
			added_exe_file_vma(mm);
	}
	if (nv->vm_ops && nv->vm_ops->open)
		nv->vm_ops->open(nv);
	vma_link(mm, nv, prev, rb_link, rb_parent);
	return nv;
}

// Tells whether the first write to a page has to fault, so that the filesystem or the dirty
// accounting learns of it. Private regions drop out at once, since their writes go to copies and
// not to the file's pages.
int vma_wants_writenotify(vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return 0;
	if (vma->vm_ops && vma->vm_ops->page_mkwrite)
		return 1;
	// A driver that set its own protection keeps it.
	if (vma->vm_page_prot.pgprot != vm_get_page_prot(vm_flags).pgprot)
		return 0;
	if (vm_flags & (VM_PFNMAP | VM_INSERTPAGE))
		return 0;
	return vma->vm_file && mapping_cap_account_dirty(vma->vm_file->f_mapping);
}
}
