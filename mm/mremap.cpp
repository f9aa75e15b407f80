// mremap: growing, shrinking and moving a mapping.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mman.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

#include "mmap_internal.h"

namespace {
// Resizes or moves a mapping of the current process with mmap_sem held for writing. do_mremap
// picks the way: a fixed target goes to mremap_to, a shrink just unmaps the tail, and growth is
// tried in place before move_vma copies the region, moves its page-table entries and unmaps the
// old range. vma_to_resize vets the region and may commit memory for the growth, which its caller
// takes back if the result is an error. Results are addresses or negative error codes in one
// unsigned value.
unsigned long pgoff_at(const vm_area_struct *vma, unsigned long addr)
{
	return vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
}

// Whether the region can grow by delta bytes where it is.
bool vma_expandable(vm_area_struct *vma, unsigned long delta)
{
	// The gap is compared with delta, because vm_end + delta could wrap.
	unsigned long max_addr = vma->vm_next ? vma->vm_next->vm_start : TASK_SIZE;
	if (max_addr < vma->vm_end || max_addr - vma->vm_end < delta)
		return false;
	// A fixed request at the region's own start only asks whether the longer range is allowed; it
	// maps nothing.
	unsigned long addr = get_unmapped_area(nullptr, vma->vm_start, vma->vm_end - vma->vm_start + delta, 0,
					       MAP_FIXED);
	return !(addr & ~PAGE_MASK);
}

// Addresses returned here are page-aligned, while small negative error codes are not: -12 ends in
// 0xff4, which is non-zero below a 4 KB page boundary.
inline bool is_err_addr(unsigned long v) { return (v & ~PAGE_MASK) != 0; }

unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr, unsigned long new_len)
{
	mm_struct *mm = current->mm;
	unsigned long charged = 0;
	unsigned long ret;

	if (new_addr & ~PAGE_MASK)
		return (unsigned long)-EINVAL;
	// Testing new_len first keeps the subtraction from wrapping.
	if (new_len > TASK_SIZE || new_addr > TASK_SIZE - new_len)
		return (unsigned long)-EINVAL;
	// The old and the new range must not overlap.
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return (unsigned long)-EINVAL;
	ret = (unsigned long)cap_file_mmap(nullptr, 0, 0, 0, new_addr, 1);
	if (ret)
		return ret;
	// The target is cleared before the region is looked up, since unmapping can split or free
	// regions. A later failure does not bring the old contents back.
	ret = (unsigned long)do_munmap(mm, new_addr, new_len);
	if (ret)
		return ret;
	if (old_len >= new_len) {
		ret = (unsigned long)do_munmap(mm, addr + new_len, old_len - new_len);
		// With equal lengths there is no tail to cut, so an error from the zero-length unmap is
		// ignored.
		if (ret && old_len != new_len)
			return ret;
		old_len = new_len;
	}
	vm_area_struct *vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);
	unsigned long map_flags = MAP_FIXED;
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	ret = get_unmapped_area(vma->vm_file, new_addr, new_len, pgoff_at(vma, addr), map_flags);
	if (!is_err_addr(ret))
		ret = move_vma(vma, addr, old_len, new_len, new_addr);
	if (is_err_addr(ret))
		vm_unacct_memory((long)charged);
	return ret;
}
}  // namespace

extern "C" {
// Finds the single region holding the whole old range and checks that it may grow. The amount in
// *p is written only for regions with VM_ACCOUNT, so callers set it to 0 beforehand.
vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
			      unsigned long *p)
{
	mm_struct *mm = current->mm;
	vm_area_struct *vma = find_vma(mm, addr);
	// Zero for a shrink, where the unsigned difference would wrap to a huge value.
	unsigned long growth = new_len > old_len ? new_len - old_len : 0;

	if (!vma || vma->vm_start > addr)
		return (vm_area_struct *)ERR_PTR(-EFAULT);
	if (vma->vm_flags & VM_HUGETLB)
		return (vm_area_struct *)ERR_PTR(-EINVAL);
	if (old_len > vma->vm_end - addr)
		return (vm_area_struct *)ERR_PTR(-EFAULT);
	if ((vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP)) && growth)
		return (vm_area_struct *)ERR_PTR(-EFAULT);
	if (vma->vm_flags & VM_LOCKED) {
		// In bytes, like the limit: 10 locked pages growing by 2 give 49152 with 4 KB pages.
		unsigned long locked = (mm->locked_vm << PAGE_SHIFT) + growth;
		if (locked > task_rlimit(current, RLIMIT_MEMLOCK) && !capable(CAP_IPC_LOCK))
			return (vm_area_struct *)ERR_PTR(-EAGAIN);
	}
	if (!may_expand_vm(mm, growth >> PAGE_SHIFT))
		return (vm_area_struct *)ERR_PTR(-ENOMEM);
	if (vma->vm_flags & VM_ACCOUNT) {
		unsigned long charged = growth >> PAGE_SHIFT;
		if (cap_vm_enough_memory(mm, (long)charged))
			return (vm_area_struct *)ERR_PTR(-EFAULT);
		*p = charged;
	}
	return vma;
}

unsigned long move_vma(vm_area_struct *vma, unsigned long old_addr, unsigned long old_len, unsigned long new_len,
		       unsigned long new_addr)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long vm_flags = vma->vm_flags;
	file *vm_file = vma->vm_file;
	unsigned long excess = 0;
	bool split = false;

	// Covers the full new length and not just the growth, as the old and new ranges exist side by
	// side until the unmap.
	if (ub_memory_charge(mm, new_len, vm_flags, vm_file, UB_HARD))
		return (unsigned long)-ENOMEM;
	// The unmap of the old range may split one region into three.
	if (mm->map_count >= sysctl_max_map_count - 3)
		goto uncharge;
	{
		// The address of vma is passed because a merge in copy_vma may replace it.
		vm_area_struct *new_vma = copy_vma(&vma, new_addr, new_len, pgoff_at(vma, old_addr));
		if (!new_vma)
			goto uncharge;

		unsigned long moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len);
		if (moved_len < old_len) {
			// Put back what moved and unmap the new range instead; the region keeps
			// its place and the call fails.
			move_page_tables(new_vma, new_addr, vma, old_addr, moved_len);
			// Redirects the unmap below to the new range; the error kept in new_addr is returned
			// after it.
			vma = new_vma;
			old_len = new_len;
			old_addr = new_addr;
			new_addr = (unsigned long)-ENOMEM;
		}

		// The unmap below must not give back the commitment of the part that moved.
		if (vm_flags & VM_ACCOUNT) {
			vma->vm_flags &= ~VM_ACCOUNT;
			// The bytes of the region that stay behind. Moving the middle 4 pages of 10 leaves 6
			// pages in two pieces, so split is set as well.
			excess = vma->vm_end - vma->vm_start - old_len;
			if (old_addr > vma->vm_start && old_addr + old_len < vma->vm_end)
				split = true;
		}

		// total_vm counts both ranges until the unmap, a passing peak that must not stay in the
		// high-water mark.
		unsigned long hiwater_vm = mm->hiwater_vm;
		mm->total_vm += new_len >> PAGE_SHIFT;
		vm_stat_account(mm, vma->vm_flags, vma->vm_file, (long)(new_len >> PAGE_SHIFT));
		if (do_munmap(mm, old_addr, old_len) < 0) {
			// The region stays whole but without VM_ACCOUNT, so a later unmap will not return this
			// share; it is returned now.
			vm_unacct_memory((long)(excess >> PAGE_SHIFT));
			excess = 0;
		}
		mm->hiwater_vm = hiwater_vm;

		if (excess) {
			// The pieces left behind are still committed and need their flag back: vma is the
			// lower one and vm_next the upper.
			vma->vm_flags |= VM_ACCOUNT;
			if (split && vma->vm_next)
				vma->vm_next->vm_flags |= VM_ACCOUNT;
		}
		if (is_err_addr(new_addr))
			return new_addr;
		if (vm_flags & VM_LOCKED) {
			mm->locked_vm += new_len >> PAGE_SHIFT;
			// Only the grown tail needs faulting in; the entries of the old length were moved.
			if (new_len > old_len)
				mlock_vma_pages_range(new_vma, new_addr + old_len, new_addr + new_len);
		}
		return new_addr;
	}

// Reached only while no new region exists that could carry the charge.
uncharge:
	ub_memory_uncharge(mm, new_len, vm_flags, vm_file);
	return (unsigned long)-ENOMEM;
}

unsigned long do_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			unsigned long new_addr)
{
	mm_struct *mm = current->mm;
	unsigned long charged = 0;
	unsigned long ret;

	if (flags & ~(MREMAP_FIXED | MREMAP_MAYMOVE))
		return (unsigned long)-EINVAL;
	if (addr & ~PAGE_MASK)
		return (unsigned long)-EINVAL;
	// A length that wraps when rounded names no range.
	if (PAGE_ALIGN(old_len) < old_len || PAGE_ALIGN(new_len) < new_len)
		return (unsigned long)-EINVAL;
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	if (!new_len)
		return (unsigned long)-EINVAL;

	if (flags & MREMAP_FIXED) {
		if (!(flags & MREMAP_MAYMOVE))
			return (unsigned long)-EINVAL;
		return mremap_to(addr, old_len, new_addr, new_len);
	}

	// Shrinking (or the same size) never moves.
	if (old_len >= new_len) {
		// Unmaps only the tail, so the mapping keeps its address.
		ret = (unsigned long)do_munmap(mm, addr + new_len, old_len - new_len);
		if (ret && old_len != new_len)
			return ret;
		return addr;
	}

	vm_area_struct *vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);

	// Growth in place needs the old range to end exactly where the region ends; addr itself may
	// lie inside the region.
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		unsigned long pages = (new_len - old_len) >> PAGE_SHIFT;
		if (ub_memory_charge(mm, new_len - old_len, vma->vm_flags, vma->vm_file, UB_HARD)) {
			ret = (unsigned long)-ENOMEM;
			goto out;
		}
		// Only the end moves, so the existing pages keep their addresses and offsets.
		vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr);
		mm->total_vm += pages;
		vm_stat_account(mm, vma->vm_flags, vma->vm_file, (long)pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += pages;
			mlock_vma_pages_range(vma, addr + old_len, addr + new_len);
		}
		return addr;
	}

	// Stays the result when the region cannot grow in place and the caller did not allow a move.
	ret = (unsigned long)-ENOMEM;
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = (vma->vm_flags & VM_MAYSHARE) ? MAP_SHARED : 0;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len, pgoff_at(vma, addr), map_flags);
		if (is_err_addr(new_addr)) {
			ret = new_addr;
			goto out;
		}
		ret = (unsigned long)cap_file_mmap(nullptr, 0, 0, 0, new_addr, 1);
		if (ret)
			goto out;
		ret = move_vma(vma, addr, old_len, new_len, new_addr);
	}
out:
	// On failure the growth was never used, so its commitment goes back; charged is 0 for a region
	// without VM_ACCOUNT.
	if (is_err_addr(ret))
		vm_unacct_memory((long)charged);
	return ret;
}

long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr)
{
	mm_struct *mm = current->mm;
	down_write(&mm->mmap_sem);
	unsigned long ret = do_mremap(addr, old_len, new_len, flags, new_addr);
	up_write(&mm->mmap_sem);
	return (long)ret;
}
}
