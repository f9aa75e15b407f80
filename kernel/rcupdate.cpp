// Blocking grace-period waits: a callback that completes a completion, queued on the flavour
// to wait for. With one CPU online a context switch is itself a grace period.
#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>

namespace {
struct rcu_synchronize {
	rcu_head head;
	completion done;
};

void wakeme_after_rcu(rcu_head *head)
{
	rcu_synchronize *rcu = container_of(head, rcu_synchronize, head);
	complete(&rcu->done);
}

bool rcu_blocking_is_gp() { return num_online_cpus() == 1; }

void wait_rcu_gp(void (*crf)(rcu_head *, void (*)(rcu_head *)))
{
	if (rcu_blocking_is_gp())
		return;
	rcu_synchronize rcu;
	init_completion(&rcu.done);
	crf(&rcu.head, wakeme_after_rcu);
	wait_for_completion(&rcu.done);
}
}  // namespace

extern "C" {
void synchronize_sched(void) { wait_rcu_gp(call_rcu_sched); }
EXPORT_SYMBOL(synchronize_sched);
void synchronize_rcu_bh(void) { wait_rcu_gp(call_rcu_bh); }
EXPORT_SYMBOL(synchronize_rcu_bh);
void synchronize_rcu(void) { synchronize_sched(); }
// Without preemptible RCU the scheduler's expedited grace period serves both flavours.
void synchronize_rcu_expedited(void) { synchronize_sched_expedited(); }
EXPORT_SYMBOL(synchronize_rcu_expedited);
}
