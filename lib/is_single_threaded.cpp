// Whether the current task is the only user of its address space, so that changes to
// process-wide state need not be coordinated with anybody.
#include <quorv/is_single_threaded.h>
#include <quorv/mm_types.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/ve.h>

namespace {
// Whether a thread of p other than one without an address space uses mm.
bool group_uses_mm(task_struct *p, const mm_struct *mm)
{
	task_struct *t = p;
	do {
		if (t->mm == mm)
			return true;
		t = next_thread(t);
	} while (t != p);
	return false;
}

bool foreign_process_uses_mm(task_struct *p, const task_struct *task, const mm_struct *mm)
{
	if (p->flags & TASKF_KERNEL_THREAD || p == task->group_leader)
		return false;
	return group_uses_mm(p, mm);
}

// The processes of the caller's execution container; the host sees every process.
bool some_process_shares_mm(const task_struct *task, const mm_struct *mm)
{
	ve_struct *ve = get_exec_env();
	if (ve_is_super(ve)) {
		for (task_struct *p : list_entries(&init_task.tasks, &task_struct::tasks))
			if (foreign_process_uses_mm(p, task, mm))
				return true;
		return false;
	}
	for (task_struct *p : ve_tasks(ve))
		if (foreign_process_uses_mm(p, task, mm))
			return true;
	return false;
}
}

extern "C" bool current_is_single_threaded(void)
{
	task_struct *task = current;
	mm_struct *mm = task->mm;

	if (__atomic_load_n(&task->signal->live.counter, __ATOMIC_RELAXED) != 1)
		return false;
	if (__atomic_load_n(&mm->mm_users.counter, __ATOMIC_RELAXED) == 1)
		return true;

	rcu_read_lock();
	bool shared = some_process_shares_mm(task, mm);
	rcu_read_unlock();
	return !shared;
}
