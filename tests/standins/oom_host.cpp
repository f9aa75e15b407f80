// Host twin of the OOM killer for tests that reach the page allocator's slow path: no other
// task can be killed, so the caller is the victim, as the killer picks it when it holds the
// most: its request may use the reserves and then fails. The calls are counted.
#include "host_kernel.h"
#include "oom_host.h"

#include <asm/thread_info.h>
#include <quorv/bitops.h>

#include <quorv/notifier.h>
#include <quorv/oom.h>

namespace {
int oom_calls;
thread_info *victim;

void oom_host_reset()
{
	oom_calls = 0;
	if (victim)
		clear_bit(THR_MEMDIE, &victim->flags);
	victim = nullptr;
}
HOST_RESET_HOOK(oom_host_reset);
}  // namespace

int host_oom_calls() { return oom_calls; }

extern "C" {
BLOCKING_NOTIFIER_HEAD(oom_notify_list);
int sysctl_panic_on_oom;
int sysctl_oom_kill_allocating_task;
int sysctl_oom_dump_tasks;

int register_oom_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&oom_notify_list, nb); }
int unregister_oom_notifier(notifier_block *nb) { return blocking_notifier_chain_unregister(&oom_notify_list, nb); }
unsigned long badness(task_struct *, unsigned long) { return 0; }
task_struct *select_bad_process(user_beancounter *) { return nullptr; }
int oom_kill_process(task_struct *, gfp_t, int, const char *) { return 1; }
int oom_kill_task(task_struct *) { return 1; }
void __oom_kill_task(task_struct *, int) {}
void __out_of_memory(gfp_t, int) { oom_calls++; }
void out_of_memory(zonelist *, gfp_t, int)
{
	oom_calls++;
	victim = current_thread_info();
	set_bit(THR_MEMDIE, &victim->flags);
}
}
