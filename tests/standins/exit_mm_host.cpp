// The address-space releases that exit calls, for tests that do not link the address-space
// code: no test task has a space, so releasing one only wakes a vfork parent.
#include <quorv/completion.h>
#include <quorv/mm.h>
#include <quorv/sched.h>

extern "C" {
void mm_release(task_struct *tsk, mm_struct *)
{
	if (completion *vfork_done = tsk->vfork_done) {
		tsk->vfork_done = nullptr;
		complete(vfork_done);
	}
}

void mmput(mm_struct *) {}
}
