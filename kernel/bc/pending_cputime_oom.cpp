// The beancounter side of OOM episodes, until it exists: one lock serialises episodes, no
// beancounter is ever chosen (the whole system is searched), and a kill in flight is seen
// only through the victim's mark, which keeps the search from choosing a second one.
#include <quorv/beancounter.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>

namespace {
DEFINE_SPINLOCK(ub_oom_episode_lock);
}

extern "C" {
int oom_kill_counter;
int oom_generation;

int ub_oom_lock(void)
{
	spin_lock(&ub_oom_episode_lock);
	return 0;
}

void ub_oom_unlock(void) { spin_unlock(&ub_oom_episode_lock); }

user_beancounter *ub_oom_select_worst(void) { return nullptr; }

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

void ub_oom_mm_killed(user_beancounter *) {}

void ub_oom_task_dead(task_struct *)
{
	spin_lock(&ub_oom_episode_lock);
	oom_kill_counter = 0;
	oom_generation++;
	spin_unlock(&ub_oom_episode_lock);
}
}
