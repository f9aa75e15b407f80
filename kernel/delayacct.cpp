// Delay accounting: the per-task records, made at fork and released with the task. The waits
// themselves are timed by the block layer and reclaim once they exist.
#include <quorv/delayacct.h>
#include <quorv/init.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>

namespace {
kmem_cache *delayacct_cache;

int delayacct_setup_disable(char *)
{
	delayacct_on = 0;
	return 1;
}
__setup("nodelayacct", delayacct_setup_disable);
}  // namespace

extern "C" {
int delayacct_on = 1;

void __delayacct_tsk_init(task_struct *tsk)
{
	tsk->delays = nullptr;
	if (!delayacct_cache)
		return;
	auto *d = static_cast<task_delay_info *>(kmem_cache_zalloc(delayacct_cache, GFP_KERNEL));
	if (!d)
		return;
	spin_lock_init(&d->lock);
	tsk->delays = d;
}

void __delayacct_tsk_free(task_struct *tsk)
{
	if (tsk->delays) {
		kmem_cache_free(delayacct_cache, tsk->delays);
		tsk->delays = nullptr;
	}
}

void delayacct_init(void)
{
	delayacct_cache = kmem_cache_create("task_delay_info", sizeof(task_delay_info), 0, SLAB_PANIC, nullptr);
	if (delayacct_on)
		__delayacct_tsk_init(&init_task);
}
}
