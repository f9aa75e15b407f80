// The beancounter side of OOM episodes: the beancounter furthest above its guarantee is
// searched first, one kill is in flight at a time, and allocators that fail meanwhile wait
// for the victim's memory to come back.
#include <quorv/beancounter.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/oom.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/show_mem.h>
#include <quorv/spinlock.h>
#include <quorv/ve.h>
#include <quorv/wait.h>

// How long an allocator waits for a kill in flight before it goes on as if there were none.
#define UB_OOM_TIMEOUT (5 * HZ)

namespace {
DECLARE_WAIT_QUEUE_HEAD(oom_wq);
ub_rate_info ub_oom_rl = {.burst = 5, .interval = 15000, .bucket = 0, .last = 0};
}  // namespace

extern "C" {
void ub_clear_oom(void)
{
	rcu_read_lock();
	for (user_beancounter *ub : list_entries(&ub_list_head, &user_beancounter::ub_list))
		ub->ub_oom_noproc = 0;
	rcu_read_unlock();
}

DEFINE_SPINLOCK(oom_lock);
int oom_kill_counter;
int oom_generation;

long ub_oom_overdraft(const user_beancounter *ub)
{
	const ubparm *p = ub->ub_parms;
	unsigned long kmem = p[UB_KMEMSIZE].held + p[UB_TCPSNDBUF].held + p[UB_TCPRCVBUF].held +
			     p[UB_OTHERSOCKBUF].held + p[UB_DGRAMRCVBUF].held;
	return (long)p[UB_OOMGUARPAGES].held + (long)(kmem >> PAGE_SHIFT) - (long)p[UB_OOMGUARPAGES].barrier;
}

int ub_oom_lock(void)
{
	spin_lock(&oom_lock);
	task_struct *tsk = current;
	long timeout = UB_OOM_TIMEOUT;
	bool waited = false;
	// Checked again after every wake-up: the victim waited for may have just exited.
	while (oom_kill_counter || waited) {
		// The caller is the victim, or a kill ended since it last looked: its allocation may
		// now succeed.
		if (oom_task_memdie(tsk) || tsk->task_bc.oom_generation != (unsigned long)oom_generation) {
			tsk->task_bc.oom_generation = oom_generation;
			spin_unlock(&oom_lock);
			return -EINVAL;
		}
		if (!oom_kill_counter || timeout <= 0)
			break;
		waited = true;
		DEFINE_WAIT(wait);
		prepare_to_wait(&oom_wq, &wait, TASK_UNINTERRUPTIBLE);
		spin_unlock(&oom_lock);
		timeout = schedule_timeout(timeout);
		finish_wait(&oom_wq, &wait);
		spin_lock(&oom_lock);
	}
	current->task_bc.oom_generation = oom_generation;
	ub_clear_oom();
	return 0;
}

void ub_oom_unlock(void) { spin_unlock(&oom_lock); }

user_beancounter *ub_oom_select_worst(void)
{
	for (;;) {
		user_beancounter *worst = nullptr;
		long worst_over = 0;
		rcu_read_lock();
		for (user_beancounter *ub : list_entries(&ub_list_head, &user_beancounter::ub_list)) {
			if (ub->parent || ub->ub_oom_noproc)
				continue;
			long over = ub_oom_overdraft(ub);
			if (over > worst_over) {
				worst = ub;
				worst_over = over;
			}
		}
		if (!worst) {
			rcu_read_unlock();
			return nullptr;
		}
		worst->ub_oom_noproc = 1;
		bool got = get_beancounter_rcu(worst);
		rcu_read_unlock();
		if (got)
			return worst;
	}
}

int ub_oom_task_skip(user_beancounter *ub, task_struct *tsk)
{
	if (!ub)
		return 0;
	int skip = 1;
	spin_lock(&tsk->alloc_lock);
	if (tsk->mm) {
		for (user_beancounter *b = tsk->mm->mm_ub; b; b = b->parent) {
			if (b == ub) {
				skip = 0;
				break;
			}
		}
	}
	spin_unlock(&tsk->alloc_lock);
	return skip;
}

void ub_oom_mm_killed(user_beancounter *ub)
{
	unsigned long flags;
	spin_lock_irqsave(&ub->ub_lock, flags);
	ub->ub_parms[UB_OOMGUARPAGES].failcnt++;
	spin_unlock_irqrestore(&ub->ub_lock, flags);
	if (ub_ratelimit(&ub_oom_rl))
		show_mem();
}

void ub_oom_task_dead(task_struct *tsk)
{
	spin_lock(&oom_lock);
	oom_kill_counter = 0;
	oom_generation++;
	ve_struct *ve = tsk->ve_task_info.owner_env;
	printk(KERN_INFO "OOM killed process %s (pid=%d, ve=%d) exited, free=%lu gen=%d.\n", tsk->comm, tsk->pid,
	       ve ? (int)ve->veid : 0, nr_free_pages(), oom_generation);
	spin_unlock(&oom_lock);
	wake_up_all(&oom_wq);
}
}
