// The address-space handles of fork, exec and exit: new spaces, the copy for a child, the
// references and the release of a task's hold.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>
#include <quorv/virtinfo.h>

// virtinfo event of an address space released.
#define VIRTINFO_EXITMMAP 8

extern "C" {
unsigned long default_dump_filter = 0xcc;
DEFINE_SPINLOCK(mmlist_lock);
}

namespace {
// "coredump_filter=": the dump filter bits of spaces made by tasks without one.
int coredump_filter_setup(char *s)
{
	default_dump_filter = (simple_strtoul(s, nullptr, 0) << 2) & 0x1fc;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);
}  // namespace

extern "C" {
// No user address space can be copied until the memory manager keeps regions.
mm_struct *dup_mm(task_struct *)
{
	return nullptr;
}

void __mmdrop(mm_struct *mm)
{
	BUG_ON(mm == &init_mm);
	kmem_cache_free(mm_cachep, mm);
}

void mmput(mm_struct *mm)
{
	_cond_resched();
	if (__atomic_sub_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST))
		return;
	if (!list_empty(&mm->mmlist)) {
		spin_lock(&mmlist_lock);
		list_del(&mm->mmlist);
		spin_unlock(&mmlist_lock);
	}
	virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_EXITMMAP, mm);
	mmdrop(mm);
}

mm_struct *get_task_mm(task_struct *task)
{
	spin_lock(&task->alloc_lock);
	mm_struct *mm = task->mm;
	if (mm) {
		if (task->flags & TASKF_KERNEL_THREAD)
			mm = nullptr;
		else
			__atomic_add_fetch(&mm->mm_users.counter, 1, __ATOMIC_SEQ_CST);
	}
	spin_unlock(&task->alloc_lock);
	return mm;
}

void mm_release(task_struct *tsk, mm_struct *mm)
{
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
	// Other users of the space may wait on the thread-id word: it is cleared for them
	// (a failing store is ignored); a task killed by a signal leaves it as it was.
	if (tsk->clear_child_tid) {
		if (!(tsk->flags & TASKF_KILLED_BY_SIGNAL) && mm && mm->mm_users.counter > 1) {
			int zero = 0;
			(void)copy_to_user(tsk->clear_child_tid, &zero, sizeof(zero));
		}
		tsk->clear_child_tid = nullptr;
	}
}
}
