// Free-range search for new mappings: bottom-up from the mapping base, or top-down below it,
// resuming where the last search ended unless a larger hole was seen below.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/sched.h>

extern "C" {
// Finds a free address range for a mapping. get_unmapped_area picks the search routine, a file's
// own before the address space's, and validates what comes back. The two searches share
// free_area_cache, where the last one ended, and cached_hole_size, the largest hole passed over on
// the way; the unmap hooks adjust the cache when space is freed. All of them read and write the
// mm_struct without locking, so the caller must keep other users out.
int sysctl_legacy_va_layout;
}

namespace {
// A hint is taken as it is when the whole range above it is free.
bool hint_fits(mm_struct *mm, unsigned long addr, unsigned long len)
{
	// Callers have already refused a len above TASK_SIZE, so the subtraction cannot wrap. A hint
	// that PAGE_ALIGN wrapped to zero counts as no hint.
	if (!addr || TASK_SIZE - len < addr)
		return false;
	vm_area_struct *vma = find_vma(mm, addr);
	return !vma || addr + len <= vma->vm_start;
}
}  // namespace

extern "C" {
unsigned long arch_get_unmapped_area(file *, unsigned long addr, unsigned long len, unsigned long,
				     unsigned long flags)
{
	mm_struct *mm = current->mm;
	if (len > TASK_SIZE)
		return (unsigned long)-ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	unsigned long start_addr;
	// A len larger than every hole passed over cannot fit below the cache, so the scan resumes
	// there; a smaller one may fit and restarts from the base.
	if (len > mm->cached_hole_size) {
		start_addr = addr = mm->free_area_cache;
	} else {
		start_addr = addr = TASK_UNMAPPED_BASE;
		mm->cached_hole_size = 0;
	}
	for (vm_area_struct *vma = find_vma(mm, addr);; vma = vma->vm_next) {
		if (TASK_SIZE - len < addr) {
			// Holes below the cache may have opened since: one more pass from the base.
			if (start_addr == TASK_UNMAPPED_BASE)
				return (unsigned long)-ENOMEM;
			start_addr = addr = TASK_UNMAPPED_BASE;
			mm->cached_hole_size = 0;
			vma = find_vma(mm, addr);
			if (TASK_SIZE - len < addr)
				return (unsigned long)-ENOMEM;
		}
		if (!vma || addr + len <= vma->vm_start) {
			mm->free_area_cache = addr + len;
			return addr;
		}
		if (addr + mm->cached_hole_size < vma->vm_start)
			mm->cached_hole_size = vma->vm_start - addr;
		addr = vma->vm_end;
	}
}

void arch_unmap_area(mm_struct *mm, unsigned long addr)
{
	if (addr >= TASK_UNMAPPED_BASE && addr < mm->free_area_cache) {
		mm->free_area_cache = addr;
		// The size of the new hole is not worked out; ~0UL makes the next search start from the
		// base whatever its len.
		mm->cached_hole_size = ~0UL;
	}
}

unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr0, unsigned long len,
					     unsigned long pgoff, unsigned long flags)
{
	mm_struct *mm = current->mm;
	unsigned long addr = addr0;
	if (len > TASK_SIZE)
		return (unsigned long)-ENOMEM;
	if (flags & MAP_FIXED)
		return addr;
	if (addr) {
		addr = PAGE_ALIGN(addr);
		if (hint_fits(mm, addr, len))
			return addr;
	}

	if (len <= mm->cached_hole_size) {
		mm->cached_hole_size = 0;
		mm->free_area_cache = mm->mmap_base;
	}
	// Never below the lowest mappable address: page zero stays unmapped.
	unsigned long floor = mmap_min_addr;
	addr = mm->free_area_cache;
	if (addr > len && addr - len >= floor) {
		vm_area_struct *vma = find_vma(mm, addr - len);
		if (!vma || addr <= vma->vm_start)
			return mm->free_area_cache = addr - len;
	}
	if (mm->mmap_base >= len && mm->mmap_base - len >= floor) {
		addr = mm->mmap_base - len;
		for (;;) {
			vm_area_struct *vma = find_vma(mm, addr);
			if (!vma || addr + len <= vma->vm_start)
				return mm->free_area_cache = addr;
			if (addr + mm->cached_hole_size < vma->vm_start)
				mm->cached_hole_size = vma->vm_start - addr;
			// A region starting at 0x7000 and a len of 0x2000 give 0x5000 as the next candidate.
			// The first test keeps the subtraction from wrapping or reaching zero.
			if (len >= vma->vm_start || vma->vm_start - len < floor)
				break;
			addr = vma->vm_start - len;
		}
	}

	// No room below the base: search bottom-up above it.
	mm->cached_hole_size = ~0UL;
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	addr = arch_get_unmapped_area(filp, addr0, len, pgoff, flags);
	// The bottom-up search left its own end address in the cache, which would mislead the next
	// top-down search.
	mm->free_area_cache = mm->mmap_base;
	mm->cached_hole_size = ~0UL;
	return addr;
}

void arch_unmap_area_topdown(mm_struct *mm, unsigned long addr)
{
	// Space freed above the cache would be missed by the quick try, so the cache moves up to it,
	// but no higher than mmap_base.
	if (addr > mm->free_area_cache)
		mm->free_area_cache = addr;
	if (mm->free_area_cache > mm->mmap_base)
		mm->free_area_cache = mm->mmap_base;
}

unsigned long get_unmapped_area(file *f, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	if (len > TASK_SIZE)
		return (unsigned long)-ENOMEM;
	mm_struct *mm = current->mm;
	unsigned long (*get_area)(file *, unsigned long, unsigned long, unsigned long, unsigned long) =
		mm && mm->get_unmapped_area ? mm->get_unmapped_area : arch_get_unmapped_area;
	if (f && f->f_op && f->f_op->get_unmapped_area)
		get_area = f->f_op->get_unmapped_area;
	// The default search dereferences current->mm, so without an address space only a file's own
	// search can run.
	if (!mm && get_area == arch_get_unmapped_area)
		return (unsigned long)-ENOMEM;
	addr = get_area(f, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	// The searches above return a MAP_FIXED address unchecked, so its range and alignment are
	// tested here.
	if (addr > TASK_SIZE - len)
		return (unsigned long)-ENOMEM;
	if (addr & ~PAGE_MASK)
		return (unsigned long)-EINVAL;
	return addr;
}
}
