// Locking every file mapping and anonymous anchor of an address space at once, for the
// registration of MMU notifiers. Each object is locked once even when many regions share it.
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/pagemap.h>
#include <quorv/rmap.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>

namespace {
DEFINE_MUTEX(mm_all_locks_mutex);

// An anchor is marked taken by bit 0 of its list head's next pointer.
unsigned long *anon_mark_word(anon_vma *av) { return (unsigned long *)&av->head.next; }

void vm_lock_anon_vma(anon_vma *av)
{
	if (test_bit(0, anon_mark_word(av)))
		return;
	spin_lock(&av->lock);
	if (__test_and_set_bit(0, anon_mark_word(av)))
		BUG();
}

void vm_lock_mapping(address_space *mapping)
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		return;
	if (test_and_set_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		BUG();
	spin_lock(&mapping->i_mmap_lock);
}

void vm_unlock_anon_vma(anon_vma *av)
{
	if (test_bit(0, anon_mark_word(av))) {
		if (!test_and_clear_bit(0, anon_mark_word(av)))
			BUG();
		spin_unlock(&av->lock);
	}
}

void vm_unlock_mapping(address_space *mapping)
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags)) {
		spin_unlock(&mapping->i_mmap_lock);
		if (!test_and_clear_bit(AS_MM_ALL_LOCKS, &mapping->flags))
			BUG();
	}
}
}  // namespace

extern "C" {
int mm_take_all_locks(mm_struct *mm)
{
	mutex_lock(&mm_all_locks_mutex);
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_lock_mapping(vma->vm_file->f_mapping);
	}
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->anon_vma)
			vm_lock_anon_vma(vma->anon_vma);
	}
	return 0;

out_unlock:
	mm_drop_all_locks(mm);
	return -EINTR;
}

void mm_drop_all_locks(mm_struct *mm)
{
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma)
			vm_unlock_anon_vma(vma->anon_vma);
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_unlock_mapping(vma->vm_file->f_mapping);
	}
	mutex_unlock(&mm_all_locks_mutex);
}
}
