// Helpers the mapping-region files share: the insertion point of a new region, the unmap of a
// detached range, and the file references regions hold.
#pragma once

#include <quorv/dcache.h>
#include <quorv/fs_file.h>
#include <quorv/fs_inode.h>
#include <quorv/mm.h>
#include <quorv/percpu_counter.h>

// The region at or after addr and, for linking a new one there, its predecessor and the
// tree slot with its parent.
vm_area_struct *find_vma_prepare(mm_struct *mm, unsigned long addr, vm_area_struct **pprev,
				 rb_node ***rb_link, rb_node **rb_parent);
// Unmaps [start, end) of the detached regions from vma on (prev is the one before them).
void unmap_region(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, unsigned long start,
		  unsigned long end);
// Takes out of the list and tree the regions from vma that start below end.
void detach_vmas_to_be_unmapped(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev,
				unsigned long end);
// Frees a detached list of regions, counting them out of the space.
void remove_vma_list(mm_struct *mm, vm_area_struct *vma);
// The file side of a region going away: writer counts and the file's tree or nonlinear list.
// Caller holds the mapping's i_mmap_lock.
void remove_shared_vm_struct(vm_area_struct *vma, file *f, address_space *mapping);
// Links a region known not to overlap, without the file-side locks.
void __insert_vm_struct(mm_struct *mm, vm_area_struct *vma);

inline void vm_acct_memory(long pages) { percpu_counter_add(&vm_committed_as, pages); }
inline void vm_unacct_memory(long pages) { vm_acct_memory(-pages); }

inline inode *vma_file_inode(const file *f) { return f->f_path.dentry->d_inode; }
inline void vma_get_file(file *f) { __atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_SEQ_CST); }
// Gives back the writer count deny_write_access took.
inline void vma_allow_write_access(file *f)
{
	if (f)
		__atomic_add_fetch(&vma_file_inode(f)->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
}

// The steps of the lock calls (mmap_sem held for writing): fault in and mark the pages of a
// locked range, new lock flags for [start, end) of a region, and the walks of mlock and mlockall.
extern "C" {
long __mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end);
long mlock_fixup(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		 unsigned long newflags);
long do_mlock(unsigned long start, size_t len, int on);
long do_mlockall(int flags);
}
