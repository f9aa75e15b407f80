// The host container ve0 and the binding of boot tasks to it.
#include <quorv/spinlock.h>
#include <quorv/ve.h>

extern "C" {
ve_struct ve0 = {
	.ve_list = LIST_HEAD_INIT(ve0.ve_list),
	.veid = 0,
	.vetask_lh = LIST_HEAD_INIT(ve0.vetask_lh),
	.pcounter = ATOMIC_INIT(1),
	.counter = ATOMIC_INIT(1),
	.is_running = 1,
};

LIST_HEAD(ve_list_head);
DEFINE_RWLOCK(ve_list_lock);

void prepare_ve0_process(task_struct *tsk)
{
	tsk->ve_task_exec = &ve0;
	tsk->ve_task_owner = &ve0;
	// Idle tasks (pid 0) belong to the host without being counted as its tasks.
	if (tsk->pid) {
		list_add(&tsk->ve_task_list, &ve0.vetask_lh);
		__atomic_add_fetch(&ve0.pcounter.counter, 1, __ATOMIC_SEQ_CST);
	}
}

void init_ve0(void)
{
	write_lock(&ve_list_lock);
	list_add(&ve0.ve_list, &ve_list_head);
	write_unlock(&ve_list_lock);
}
}
