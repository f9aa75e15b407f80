// The host container ve0 and the binding of boot tasks to it.
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/jiffies.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>

namespace {
// ve0's per-CPU areas, there from the start so the scheduler can count before init_ve0.
ve_cpu_stats ve0_cpu_stats[NR_CPUS];
kstat_lat_pcpu_snap_struct ve0_lat_stats[NR_CPUS];
}  // namespace

extern "C" {
// Its bounding set, root and name spaces are filled in by init_ve_system.
ve_struct ve0 = {
	.ve_list = LIST_HEAD_INIT(ve0.ve_list),
	.veid = 0,
	.vetask_lh = LIST_HEAD_INIT(ve0.vetask_lh),
	.ve_cap_bset = {{0, 0}},
	.pcounter = ATOMIC_INIT(1),
	.counter = ATOMIC_INIT(1),
	.class_id = 0,
	.op_sem = __RWSEM_INITIALIZER(ve0.op_sem),
	.is_running = 1,
	.is_locked = 0,
	.suspend = ATOMIC_INIT(0),
	.flags = 0,
	.features = 0x38,
	.root_path = {nullptr, nullptr},
	.start_jiffies = INITIAL_JIFFIES,
	.sched_lat_ve = {.cur = ve0_lat_stats, .max_snap = 0, .last = {}, .avg = {}},
	.ipt_mask = ~0ULL,
	._iptables_modules = ~0ULL,
	.cpu_stats = ve0_cpu_stats,
	.cleanup_list = LIST_HEAD_INIT(ve0.cleanup_list),
	._randomize_va_space = 2,
};
EXPORT_SYMBOL(ve0);

LIST_HEAD(ve_list_head);
EXPORT_SYMBOL(ve_list_head);
DEFINE_RWLOCK(ve_list_lock);
EXPORT_SYMBOL(ve_list_lock);

void prepare_ve0_process(task_struct *tsk)
{
	tsk->ve_task_info.exec_env = &ve0;
	tsk->ve_task_info.owner_env = &ve0;
	tsk->ve_task_info.sleep_time = 0;
	tsk->ve_task_info.sched_time = 0;
	tsk->ve_task_info.wakeup_stamp = 0;
	tsk->ve_task_info.wakeup_lock = 0;
	// Idle tasks (pid 0) belong to the host without being counted as its tasks.
	if (tsk->pid) {
		list_add(&tsk->ve_task_info.vetask_list, &ve0.vetask_lh);
		__atomic_add_fetch(&ve0.pcounter.counter, 1, __ATOMIC_SEQ_CST);
	}
}

void init_ve0(void)
{
	ve0.cpu_stats = ve0_cpu_stats;
	ve0.sched_lat_ve.cur = ve0_lat_stats;
	write_lock(&ve_list_lock);
	list_add(&ve0.ve_list, &ve_list_head);
	write_unlock(&ve_list_lock);
}
}
