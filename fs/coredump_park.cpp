// The exit side of a core dump: a user of the dying address space parks until the dumper has
// written it. Apart from the driver so that exit needs nothing else of it.
#include <quorv/completion.h>
#include <quorv/coredump.h>
#include <quorv/mm_types.h>
#include <quorv/rwsem.h>
#include <quorv/task_state.h>

extern "C" {

void coredump_park(task_struct *tsk, mm_struct *mm)
{
	core_state *cs = mm->core_state;
	core_thread self = {.task = tsk, .next = nullptr};
	up_read(&mm->mmap_sem);
	self.next = __atomic_exchange_n(&cs->dumper.next, &self, __ATOMIC_SEQ_CST);
	if (__atomic_sub_fetch(&cs->nr_threads.counter, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&cs->startup);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&self.task, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	down_read(&mm->mmap_sem);
}
}
