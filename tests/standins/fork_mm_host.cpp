// Host stand-in of kernel/fork_mm.cpp for tests of task creation that do not build address
// spaces: no space has regions, so dropping the last user only frees the record, a child never
// gets a copy, and a task's release wakes no futex waiter.
#include <quorv/completion.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

extern "C" {
kmem_cache *mm_cachep;
kmem_cache *vm_area_cachep;
unsigned long default_dump_filter = 0xcc;
DEFINE_SPINLOCK(mmlist_lock);

mm_struct *mm_init(mm_struct *, task_struct *) { return nullptr; }
mm_struct *mm_alloc(void) { return nullptr; }
mm_struct *dup_mm(task_struct *) { return nullptr; }

void __mmdrop(mm_struct *mm) { kmem_cache_free(mm_cachep, mm); }

// The spaces have no regions and are never on the swap list: the last user only drops its
// reference on the record.
void mmput(mm_struct *mm)
{
	if (!__atomic_sub_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST))
		mmdrop(mm);
}

void mm_release(task_struct *tsk, mm_struct *mm)
{
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
	if (tsk->clear_child_tid) {
		if (!(tsk->flags & TASKF_KILLED_BY_SIGNAL) && mm && mm->mm_users.counter > 1) {
			int zero = 0;
			(void)copy_to_user(tsk->clear_child_tid, &zero, sizeof(zero));
		}
		tsk->clear_child_tid = nullptr;
	}
}

void added_exe_file_vma(mm_struct *) {}
void removed_exe_file_vma(mm_struct *) {}
void set_mm_exe_file(mm_struct *, file *) {}
file *get_mm_exe_file(mm_struct *) { return nullptr; }
void dup_mm_exe_file(mm_struct *, mm_struct *) {}
}
