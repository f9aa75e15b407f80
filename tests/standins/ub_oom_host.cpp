// Host twin of the beancounter side of OOM episodes: no beancounter is ever chosen, so the
// whole system is searched; the episode lock is a flag the tests can inspect.
#include "host_kernel.h"

#include <quorv/beancounter.h>

namespace {
int episode_held;

void ub_oom_host_reset()
{
	episode_held = 0;
	oom_kill_counter = 0;
	oom_generation = 0;
}
HOST_RESET_HOOK(ub_oom_host_reset);
}  // namespace

extern "C" {
int oom_kill_counter;
int oom_generation;

int ub_oom_lock(void)
{
	episode_held++;
	return 0;
}
void ub_oom_unlock(void) { episode_held--; }
user_beancounter *ub_oom_select_worst(void) { return nullptr; }
int ub_oom_task_skip(user_beancounter *ub, task_struct *) { return ub ? 1 : 0; }
void ub_oom_mm_killed(user_beancounter *) {}
void ub_oom_task_dead(task_struct *)
{
	oom_kill_counter = 0;
	oom_generation++;
}
}
