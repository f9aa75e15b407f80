// The RCU grace-period engine for the sched and bh flavours: CPUs report quiescent states
// into one node's mask, the last one ends the grace period, and each CPU moves its callbacks
// through four segments as grace periods start and end. Tickless CPUs answer through their
// dynticks counters.
#include <asm/smp.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/moduleparam.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcutree.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

// One callback list and one set of quiescent-state marks per CPU and flavour. Code that relinks a
// list runs with interrupts off on the owning CPU, since call_rcu may come from an interrupt.
DEFINE_PER_CPU(rcu_data, rcu_sched_data);
DEFINE_PER_CPU(rcu_data, rcu_bh_data);
// An odd dynticks means the CPU may hold readers, an even one that it is in tickless idle. CPUs
// start out as busy.
DEFINE_PER_CPU(rcu_dynticks, rcu_dynticks) = {1, 1, 0};

extern "C" {
rcu_state rcu_sched_state;
rcu_state rcu_bh_state;
// Callbacks invoked per rcu_do_batch. With these defaults, a queue growing from empty loses the
// limit at its 10001st callback and gets it back once 100 or fewer remain.
int blimit = 10;
int qhimark = 10000;
int qlowmark = 100;
// Zero until rcu_scheduler_starting; until then the idle loop is not taken for a quiescent state.
int rcu_scheduler_active;
}

module_param(blimit, int, 0);
module_param(qhimark, int, 0);
module_param(qlowmark, int, 0);

namespace {
// One head per CPU serves both flavours. Queueing it again before its callback has run would
// corrupt the list, so rcu_barrier_mutex is held until the last one has run.
DEFINE_PER_CPU(rcu_head, rcu_barrier_head);
int rcu_barrier_cpu_count;
DEFINE_MUTEX(rcu_barrier_mutex);
completion rcu_barrier_completion;

// As a batch limit this stands for unlimited, and rcu_do_batch compares against it to see whether
// the normal limit must be restored.
constexpr long long_max = 0x7fffffffL;

// Callbacks queued before rcu_init: they wait here and join the boot CPU's list then.
struct rcu_early_list {
	rcu_head *list;
	// Address of the pointer to fill next: list itself while empty, then the last callback's next.
	// Appending needs no special case for an empty list.
	rcu_head **tail;
	long qlen;
};
rcu_early_list rcu_sched_early = {nullptr, &rcu_sched_early.list, 0};
rcu_early_list rcu_bh_early = {nullptr, &rcu_bh_early.list, 0};

rcu_early_list *early_list(rcu_state *rsp) { return rsp == &rcu_sched_state ? &rcu_sched_early : &rcu_bh_early; }

rcu_node *rcu_get_root(rcu_state *rsp) { return &rsp->node[0]; }

long read_once(const long &v) { return __atomic_load_n(&v, __ATOMIC_SEQ_CST); }

// gpnum runs one ahead of completed during a grace period: 8 against 7 means number 8 is running,
// 8 against 8 means idle.
bool rcu_gp_in_progress(rcu_state *rsp) { return read_once(rsp->completed) != read_once(rsp->gpnum); }

// The signed difference survives a wrap of jiffies. A deadline of 100 has not passed at 100
// (difference 0) but has at 101 (difference -1).
bool time_passed(unsigned long when) { return (long)(when - jiffies) < 0; }

// The segments share one linked list, and nxttail[i] holds the address of the pointer that ends
// segment i. A done tail still at the list head means an empty done segment.
bool cpu_has_callbacks_ready_to_invoke(rcu_data *rdp)
{
	return rdp->nxttail[RCU_DONE_TAIL] != &rdp->nxtlist;
}

// Callbacks wait behind the done segment and no grace period would serve them.
bool cpu_needs_another_gp(rcu_state *rsp, rcu_data *rdp)
{
	return *rdp->nxttail[RCU_DONE_TAIL] && !rcu_gp_in_progress(rsp);
}

// Null until rcu_init has filled rda, which __call_rcu relies on to spot early callers. The caller
// must be unable to move to another CPU.
rcu_data *this_rdp(rcu_state *rsp)
{
	return rsp->rda[smp_processor_id()];
}

// Ties the dynticks snapshots to a grace period, so that a later scan can tell when they are out
// of date.
void dyntick_record_completed(rcu_state *rsp, long comp) { rsp->dynticks_completed = comp; }

// Called with the node lock held: the grace periods this CPU saw end move its segments on.
void __rcu_process_gp_end(rcu_node *rnp, rcu_data *rdp)
{
	if (rdp->completed != rnp->completed) {
		// Each segment takes over its right neighbour's end, so the order of these assignments
		// matters. With done A, wait B, next-ready C and next D, the result is done A and B, wait
		// C, next-ready D and an empty next. Having missed several grace periods still moves the
		// callbacks one segment, which is merely late.
		rdp->nxttail[RCU_DONE_TAIL] = rdp->nxttail[RCU_WAIT_TAIL];
		rdp->nxttail[RCU_WAIT_TAIL] = rdp->nxttail[RCU_NEXT_READY_TAIL];
		rdp->nxttail[RCU_NEXT_READY_TAIL] = rdp->nxttail[RCU_NEXT_TAIL];
		rdp->completed = rnp->completed;
	}
}

// Never spins: a busy node lock leaves the catch-up for a later call.
void rcu_process_gp_end(rcu_data *rdp)
{
	unsigned long flags;
	rcu_node *rnp = rdp->mynode;

	local_irq_save(flags);
	if (rdp->completed == read_once(rnp->completed) || !spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	__rcu_process_gp_end(rnp, rdp);
	spin_unlock_irqrestore(&rnp->lock, flags);
}

void __note_new_gpnum(rcu_node *rnp, rcu_data *rdp)
{
	if (rdp->gpnum != rnp->gpnum) {
		// A quiescent state noted earlier says nothing about readers of the new grace period, so
		// the mark is withdrawn.
		rdp->qs_pending = true;
		rdp->passed_quiesc = false;
		rdp->gpnum = rnp->gpnum;
	}
}

void note_new_gpnum(rcu_data *rdp)
{
	rcu_node *rnp = rdp->mynode;
	// The caller has interrupts off. If the lock is busy gpnum stays behind, and the next check
	// tries again.
	if (rdp->gpnum == read_once(rnp->gpnum) || !spin_trylock(&rnp->lock))
		return;
	__note_new_gpnum(rnp, rdp);
	spin_unlock(&rnp->lock);
}

// True also when note_new_gpnum missed the lock: the caller must hold back its report in either
// case.
bool check_for_new_grace_period(rcu_state *rsp, rcu_data *rdp)
{
	unsigned long flags;
	bool ret = false;

	local_irq_save(flags);
	if (rdp->gpnum != read_once(rsp->gpnum)) {
		note_new_gpnum(rdp);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

// Called with the root lock held and interrupts saved in flags; releases the lock.
void rcu_start_gp(rcu_state *rsp, unsigned long flags)
{
	rcu_data *rdp = this_rdp(rsp);
	rcu_node *rnp = rcu_get_root(rsp);

	// Need is judged by this CPU's callbacks alone; another CPU with waiting callbacks asks from
	// its own softirq.
	if (!cpu_needs_another_gp(rsp, rdp)) {
		spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}

	rsp->gpnum++;
	WARN_ON_ONCE(rsp->signaled == RCU_GP_INIT);
	rsp->signaled = RCU_GP_INIT;
	rsp->jiffies_force_qs = jiffies + RCU_JIFFIES_TILL_FORCE_QS;
	// One less than completed matches no current state, so a RCU_FORCE_QS scan does nothing until
	// fresh snapshots have been recorded.
	dyntick_record_completed(rsp, rsp->completed - 1);

	WARN_ON_ONCE(rnp->qsmask);
	// The CPUs in qsmaskinit at this moment each owe a quiescent state. One coming online later is
	// not waited for until the next start.
	rnp->qsmask = rnp->qsmaskinit;
	rnp->gpnum = rsp->gpnum;
	rnp->completed = rsp->completed;
	rsp->signaled = RCU_SIGNAL_INIT;

	// This CPU's queued callbacks all wait for the new grace period.
	__rcu_process_gp_end(rnp, rdp);
	rdp->nxttail[RCU_NEXT_READY_TAIL] = rdp->nxttail[RCU_NEXT_TAIL];
	rdp->nxttail[RCU_WAIT_TAIL] = rdp->nxttail[RCU_NEXT_TAIL];
	__note_new_gpnum(rnp, rdp);

	spin_unlock_irqrestore(&rnp->lock, flags);
}

// Clears mask in rnp's qsmask and upwards; called with rnp's lock held, which it releases.
// The last bit at the root ends the grace period.
void cpu_quiet_msk(unsigned long mask, rcu_state *rsp, rcu_node *rnp, unsigned long flags)
{
	// With qsmask 0101, a report of 0001 leaves 0100 and the grace period goes on; a report of
	// 0100 then leaves 0 and ends it. A bit already clear means somebody else has reported for
	// that CPU.
	for (;;) {
		if (!(rnp->qsmask & mask)) {
			spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->qsmask &= ~mask;
		if (rnp->qsmask) {
			spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		mask = rnp->grpmask;
		if (!rnp->parent)
			break;
		spin_unlock_irqrestore(&rnp->lock, flags);
		rnp = rnp->parent;
		spin_lock_irqsave(&rnp->lock, flags);
	}

	WARN_ON_ONCE(!rcu_gp_in_progress(rsp));
	// Done with the root lock still held. rcu_start_gp inherits the lock, begins another grace
	// period if this CPU needs one, and releases it.
	rsp->completed = rsp->gpnum;
	rsp->signaled = RCU_GP_IDLE;
	rcu_start_gp(rsp, flags);
}

// lastcomp is the completed count seen when the quiescent state was noted. If it no longer
// matches, a grace period has ended since and the report would be credited to the wrong one.
void cpu_quiet(rcu_state *rsp, rcu_data *rdp, long lastcomp)
{
	unsigned long flags;
	rcu_node *rnp = rdp->mynode;

	spin_lock_irqsave(&rnp->lock, flags);
	if (lastcomp != rsp->completed) {
		// The quiescent state belongs to an earlier grace period.
		rdp->passed_quiesc = false;
		spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	unsigned long mask = rdp->grpmask;
	if (!(rnp->qsmask & mask)) {
		spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rdp->qs_pending = false;
	// Callbacks queued so far may be served by the next grace period.
	rdp->nxttail[RCU_NEXT_READY_TAIL] = rdp->nxttail[RCU_NEXT_TAIL];
	cpu_quiet_msk(mask, rsp, rnp, flags);
}

void rcu_check_quiescent_state(rcu_state *rsp, rcu_data *rdp)
{
	// On first sight of a new grace period there is nothing valid to report yet.
	if (check_for_new_grace_period(rsp, rdp))
		return;
	if (!rdp->qs_pending || !rdp->passed_quiesc)
		return;
	cpu_quiet(rsp, rdp, rdp->passed_quiesc_completed);
}

// Unhooks the done segment with interrupts off, invokes up to blimit callbacks from the private
// list, then puts back what is left.
void rcu_do_batch(rcu_state *rsp, rcu_data *rdp)
{
	unsigned long flags;

	if (!cpu_has_callbacks_ready_to_invoke(rdp))
		return;

	local_irq_save(flags);
	rcu_head *list = rdp->nxtlist;
	rdp->nxtlist = *rdp->nxttail[RCU_DONE_TAIL];
	*rdp->nxttail[RCU_DONE_TAIL] = nullptr;
	rcu_head **tail = rdp->nxttail[RCU_DONE_TAIL];
	// Empty segments behind the done one share its tail, which now lies in an unhooked callback,
	// so they must point at the list head again. Counting down resets the done tail last; it is
	// the value being compared against.
	for (int i = RCU_NEXT_SIZE - 1; i >= 0; i--)
		if (rdp->nxttail[i] == rdp->nxttail[RCU_DONE_TAIL])
			rdp->nxttail[i] = &rdp->nxtlist;
	local_irq_restore(flags);

	long count = 0;
	while (list) {
		// Read before the call, because the callback may free the memory that holds its own head.
		rcu_head *next = list->next;
		list->func(list);
		list = next;
		if (++count >= rdp->blimit)
			break;
	}

	local_irq_save(flags);
	// Subtracts the invoked callbacks only; those left over were never taken off qlen.
	rdp->qlen -= count;
	if (list) {
		// What the batch limit left goes back in front, still ready.
		*tail = rdp->nxtlist;
		rdp->nxtlist = list;
		// Tails still at the list head belong to segments that are empty, and these now end where
		// the returned callbacks end. The first tail pointing elsewhere stops the loop, since the
		// segments after it lie further down the list.
		for (int i = 0; i < RCU_NEXT_SIZE; i++) {
			if (rdp->nxttail[i] != &rdp->nxtlist)
				break;
			rdp->nxttail[i] = tail;
		}
	}
	if (rdp->blimit == long_max && rdp->qlen <= qlowmark)
		rdp->blimit = blimit;
	// Lets the flood baseline follow a shrinking queue. With a baseline of 25000 and qhimark
	// 10000, a queue of 14999 becomes the new baseline; at 15000 nothing changes.
	if (rdp->qlen == 0 && rdp->qlen_last_fqs_check != 0) {
		rdp->qlen_last_fqs_check = 0;
		rdp->n_force_qs_snap = rsp->n_force_qs;
	} else if (rdp->qlen < rdp->qlen_last_fqs_check - qhimark) {
		rdp->qlen_last_fqs_check = rdp->qlen;
	}
	local_irq_restore(flags);

	if (cpu_has_callbacks_ready_to_invoke(rdp))
		raise_softirq(RCU_SOFTIRQ);
}

void rcu_resched_ipi(void *) { set_bit(THR_NEED_RESCHED, &current_thread_info()->flags); }

// Both counters even: the CPU is in tickless idle now.
int dyntick_save_progress_counter(rcu_data *rdp)
{
	int snap = __atomic_load_n(&rdp->dynticks->dynticks, __ATOMIC_SEQ_CST);
	int snap_nmi = __atomic_load_n(&rdp->dynticks->dynticks_nmi, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rdp->dynticks_snap = snap;
	rdp->dynticks_nmi_snap = snap_nmi;
	// A CPU idle at this moment holds no reader, so a nonzero result lets rcu_process_dyntick
	// report for it.
	int ret = !(snap & 1) && !(snap_nmi & 1);
	if (ret)
		rdp->dynticks_fqs++;
	return ret;
}

// Since the snapshot the CPU has been in tickless idle, or is offline; otherwise it is
// kicked to reschedule.
int rcu_implicit_dynticks_qs(rcu_data *rdp)
{
	int curr = __atomic_load_n(&rdp->dynticks->dynticks, __ATOMIC_SEQ_CST);
	int curr_nmi = __atomic_load_n(&rdp->dynticks->dynticks_nmi, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	// Each counter must be even now or have moved since the snapshot. From a snapshot of 5, a
	// value of 6 is idle now and 7 was idle in between, but 5 again proves nothing.
	if ((curr != rdp->dynticks_snap || !(curr & 1)) &&
	    (curr_nmi != rdp->dynticks_nmi_snap || !(curr_nmi & 1))) {
		rdp->dynticks_fqs++;
		return 1;
	}
	if (!cpu_online(rdp->cpu)) {
		rdp->offline_fqs++;
		return 1;
	}
	if (rdp->preemptable)
		return 0;
	// A reschedule IPI, not a cross-CPU call: this runs in the softirq with interrupts off,
	// where a call could wait for a record the target can never run.
	if (rdp->cpu != smp_processor_id())
		smp_send_reschedule(rdp->cpu);
	else
		rcu_resched_ipi(nullptr);
	rdp->resched_ipi++;
	return 0;
}

// 1 when the grace period ended meanwhile.
int rcu_process_dyntick(rcu_state *rsp, long lastcomp, int (*f)(rcu_data *))
{
	unsigned long flags;
	rcu_node *rnp = rcu_get_root(rsp);

	// The root lock is held with interrupts off over the whole scan, so f must not sleep or take
	// this lock.
	spin_lock_irqsave(&rnp->lock, flags);
	if (rsp->completed != lastcomp) {
		spin_unlock_irqrestore(&rnp->lock, flags);
		return 1;
	}
	unsigned long mask = 0;
	unsigned long bit = 1;
	// Bit n stands for CPU grplo + n, the layout that rcu_boot_init_percpu_data gives grpmask.
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++, bit <<= 1)
		if ((rnp->qsmask & bit) && rsp->rda[cpu] && f(rsp->rda[cpu]))
			mask |= bit;
	if (mask && rsp->completed == lastcomp) {
		// This call releases the lock, hence the return without an unlock.
		cpu_quiet_msk(mask, rsp, rnp, flags);
		return 0;
	}
	spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

// With relaxed set it acts only after the deadline, otherwise at once. Finding fqslock taken means
// another CPU is already forcing, so the call is just counted.
void force_quiescent_state(rcu_state *rsp, int relaxed)
{
	unsigned long flags;
	rcu_node *rnp = rcu_get_root(rsp);

	if (!rcu_gp_in_progress(rsp))
		return;
	if (!spin_trylock_irqsave(&rsp->fqslock, flags)) {
		rsp->n_force_qs_lh++;
		return;
	}
	if (relaxed && !time_passed(rsp->jiffies_force_qs))
		goto unlock_ret;

	{
		rsp->n_force_qs++;
		spin_lock(&rnp->lock);
		long lastcomp = rsp->completed;
		u8 signaled = rsp->signaled;
		rsp->jiffies_force_qs = jiffies + RCU_JIFFIES_TILL_FORCE_QS;
		// The grace period may have ended between the unlocked test at the top and taking the root
		// lock.
		if (lastcomp == rsp->gpnum) {
			rsp->n_force_qs_ngp++;
			spin_unlock(&rnp->lock);
			goto unlock_ret;
		}
		spin_unlock(&rnp->lock);

		switch (signaled) {
		// Forcing takes two rounds. This one snapshots the dynticks counters and reports CPUs that
		// are idle already; a later one compares against the snapshots. The state advances only if
		// the same grace period is still running.
		case RCU_SAVE_DYNTICK:
			if (rcu_process_dyntick(rsp, lastcomp, dyntick_save_progress_counter))
				goto unlock_ret;
			spin_lock(&rnp->lock);
			if (lastcomp == rsp->completed && rsp->signaled == signaled) {
				rsp->signaled = RCU_FORCE_QS;
				dyntick_record_completed(rsp, lastcomp);
			}
			spin_unlock(&rnp->lock);
			break;
		case RCU_FORCE_QS:
			// Passes the count recorded with the snapshots, not lastcomp, so snapshots from an
			// earlier grace period are never compared.
			rcu_process_dyntick(rsp, rsp->dynticks_completed, rcu_implicit_dynticks_qs);
			break;
		default:
			break;
		}
	}
unlock_ret:
	spin_unlock_irqrestore(&rsp->fqslock, flags);
}

void __call_rcu(rcu_head *head, void (*func)(rcu_head *), rcu_state *rsp)
{
	unsigned long flags;

	head->func = func;
	head->next = nullptr;
	// Orders the caller's earlier writes, such as unlinking the data, before the callback is
	// queued.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);

	local_irq_save(flags);
	rcu_data *rdp = this_rdp(rsp);
	if (unlikely(!rdp)) {
		// Before rcu_init there is no per-CPU list; the callback is parked until rcu_init hands it
		// to the boot CPU.
		rcu_early_list *early = early_list(rsp);
		*early->tail = head;
		early->tail = &head->next;
		early->qlen++;
		local_irq_restore(flags);
		return;
	}
	// Older callbacks move on first, so the new one is not carried along by a grace period that
	// ended before it was queued.
	rcu_process_gp_end(rdp);
	check_for_new_grace_period(rsp, rdp);

	*rdp->nxttail[RCU_NEXT_TAIL] = head;
	rdp->nxttail[RCU_NEXT_TAIL] = &head->next;

	// The unlocked comparison merely avoids taking the root lock needlessly; rcu_start_gp decides
	// again under it and releases it.
	if (read_once(rsp->completed) == read_once(rsp->gpnum)) {
		unsigned long nestflag;
		rcu_node *rnp_root = rcu_get_root(rsp);
		spin_lock_irqsave(&rnp_root->lock, nestflag);
		rcu_start_gp(rsp, nestflag);
	}

	if (unlikely(++rdp->qlen > rdp->qlen_last_fqs_check + qhimark)) {
		rdp->blimit = long_max;
		// Forcing is skipped if someone has forced since the last snapshot, or if the new callback
		// is the first one still waiting.
		if (rsp->n_force_qs == rdp->n_force_qs_snap && *rdp->nxttail[RCU_DONE_TAIL] != head)
			force_quiescent_state(rsp, 0);
		rdp->n_force_qs_snap = rsp->n_force_qs;
		rdp->qlen_last_fqs_check = rdp->qlen;
	} else if (time_passed(rsp->jiffies_force_qs)) {
		force_quiescent_state(rsp, 1);
	}
	local_irq_restore(flags);
}

// Softirq work for one flavour. Lists are advanced and the quiescent state reported before a new
// grace period is requested, and the batch comes last so that callbacks made ready in this pass
// run in it.
void __rcu_process_callbacks(rcu_state *rsp, rcu_data *rdp)
{
	unsigned long flags;

	WARN_ON_ONCE(!rdp->beenonline);
	if (time_passed(rsp->jiffies_force_qs))
		force_quiescent_state(rsp, 1);

	rcu_process_gp_end(rdp);
	rcu_check_quiescent_state(rsp, rdp);

	if (cpu_needs_another_gp(rsp, rdp)) {
		spin_lock_irqsave(&rcu_get_root(rsp)->lock, flags);
		rcu_start_gp(rsp, flags);
	}
	rcu_do_batch(rsp, rdp);
}

// Returns 1 at the first reason for raising the softirq and counts that reason, so the statistics
// show which test fired, not every one that would have.
int __rcu_pending(rcu_state *rsp, rcu_data *rdp)
{
	rdp->n_rcu_pending++;
	if (rdp->qs_pending) {
		rdp->n_rp_qs_pending++;
		return 1;
	}
	if (cpu_has_callbacks_ready_to_invoke(rdp)) {
		rdp->n_rp_cb_ready++;
		return 1;
	}
	if (cpu_needs_another_gp(rsp, rdp)) {
		rdp->n_rp_cpu_needs_gp++;
		return 1;
	}
	if (read_once(rsp->completed) != rdp->completed) {
		rdp->n_rp_gp_completed++;
		return 1;
	}
	if (read_once(rsp->gpnum) != rdp->gpnum) {
		rdp->n_rp_gp_started++;
		return 1;
	}
	if (rcu_gp_in_progress(rsp) && time_passed(rsp->jiffies_force_qs)) {
		rdp->n_rp_need_fqs++;
		return 1;
	}
	rdp->n_rp_need_nothing++;
	return 0;
}

int rcu_pending(int cpu)
{
	return __rcu_pending(&rcu_sched_state, &per_cpu(rcu_sched_data, cpu)) ||
	       __rcu_pending(&rcu_bh_state, &per_cpu(rcu_bh_data, cpu));
}

void rcu_init_percpu_data(int cpu, rcu_state *rsp)
{
	unsigned long flags;
	rcu_data *rdp = rsp->rda[cpu];
	rcu_node *rnp = rcu_get_root(rsp);

	spin_lock_irqsave(&rnp->lock, flags);
	long lastcomp = rsp->completed;
	rdp->completed = lastcomp;
	// Set back to completed, so a grace period already running will look new to
	// check_for_new_grace_period.
	rdp->gpnum = lastcomp;
	rdp->passed_quiesc = false;
	rdp->qs_pending = true;
	rdp->beenonline = true;
	rdp->preemptable = false;
	// A number behind the current one cannot match in cpu_quiet, so nothing from before the CPU
	// came up is reported.
	rdp->passed_quiesc_completed = lastcomp - 1;
	rdp->qlen_last_fqs_check = 0;
	rdp->n_force_qs_snap = rsp->n_force_qs;
	rdp->blimit = blimit;
	spin_unlock(&rnp->lock);

	// It joins only the grace period after the current one.
	spin_lock(&rsp->onofflock);
	rnp = rdp->mynode;
	spin_lock(&rnp->lock);
	// Only the initial mask changes; qsmask of a running grace period is left alone.
	rnp->qsmaskinit |= rdp->grpmask;
	// Read again, since a grace period may have ended while neither lock was held.
	rdp->gpnum = rnp->completed;
	rdp->completed = rnp->completed;
	rdp->passed_quiesc_completed = rnp->completed - 1;
	spin_unlock(&rnp->lock);
	spin_unlock_irqrestore(&rsp->onofflock, flags);
}

// On the dying CPU: its callbacks wait in the orphanage for a live CPU.
void rcu_send_cbs_to_orphanage(rcu_state *rsp)
{
	rcu_data *rdp = this_rdp(rsp);

	if (!rdp->nxtlist)
		return;
	spin_lock(&rsp->onofflock);
	*rsp->orphan_cbs_tail = rdp->nxtlist;
	// The whole list moves, whatever segment a callback had reached, and the end of the last
	// segment becomes the orphanage's tail.
	rsp->orphan_cbs_tail = rdp->nxttail[RCU_NEXT_TAIL];
	rdp->nxtlist = nullptr;
	for (int i = 0; i < RCU_NEXT_SIZE; i++)
		rdp->nxttail[i] = &rdp->nxtlist;
	rsp->orphan_qlen += rdp->qlen;
	rdp->qlen = 0;
	spin_unlock(&rsp->onofflock);
}

void rcu_adopt_orphan_cbs(rcu_state *rsp)
{
	unsigned long flags;

	spin_lock_irqsave(&rsp->onofflock, flags);
	rcu_data *rdp = this_rdp(rsp);
	if (rsp->orphan_cbs_list) {
		*rdp->nxttail[RCU_NEXT_TAIL] = rsp->orphan_cbs_list;
		// Orphans join the last segment, so they wait for a grace period as if newly queued here,
		// even if they were ready on the old CPU.
		rdp->nxttail[RCU_NEXT_TAIL] = rsp->orphan_cbs_tail;
		rdp->qlen += rsp->orphan_qlen;
		rsp->orphan_cbs_list = nullptr;
		rsp->orphan_cbs_tail = &rsp->orphan_cbs_list;
		rsp->orphan_qlen = 0;
	}
	spin_unlock_irqrestore(&rsp->onofflock, flags);
}

void __rcu_offline_cpu(int cpu, rcu_state *rsp)
{
	unsigned long flags;
	rcu_data *rdp = rsp->rda[cpu];

	spin_lock_irqsave(&rsp->onofflock, flags);
	rcu_node *rnp = rdp->mynode;
	spin_lock(&rnp->lock);
	// Future grace periods no longer wait for this CPU. A bit still set in a running one is
	// cleared through the offline test in rcu_implicit_dynticks_qs.
	rnp->qsmaskinit &= ~rdp->grpmask;
	spin_unlock(&rnp->lock);
	spin_unlock_irqrestore(&rsp->onofflock, flags);

	rcu_adopt_orphan_cbs(rsp);
}

// Sets up a single node that is root and leaf at once: no parent, and a range from CPU 0 to
// NR_CPUS - 1. The empty orphan list has its tail at its own head.
void rcu_init_one(rcu_state *rsp)
{
	rsp->levelcnt[0] = NUM_RCU_NODES;
	rsp->levelcnt[1] = rsp->levelcnt[2] = rsp->levelcnt[3] = 0;
	rsp->levelspread[0] = RCU_FANOUT;
	rsp->level[0] = &rsp->node[0];

	rcu_node *rnp = &rsp->node[0];
	spin_lock_init(&rnp->lock);
	rnp->gpnum = 0;
	rnp->completed = 0;
	rnp->qsmask = 0;
	rnp->qsmaskinit = 0;
	rnp->grpmask = 0;
	rnp->grplo = 0;
	rnp->grphi = NR_CPUS - 1;
	rnp->grpnum = 0;
	rnp->level = 0;
	rnp->parent = nullptr;
	INIT_LIST_HEAD(&rnp->blocked_tasks[0]);
	INIT_LIST_HEAD(&rnp->blocked_tasks[1]);

	rsp->signaled = RCU_GP_IDLE;
	rsp->gpnum = 0;
	rsp->completed = 0;
	spin_lock_init(&rsp->onofflock);
	spin_lock_init(&rsp->fqslock);
	rsp->orphan_cbs_list = nullptr;
	rsp->orphan_cbs_tail = &rsp->orphan_cbs_list;
	rsp->orphan_qlen = 0;
	rsp->jiffies_force_qs = 0;
	rsp->n_force_qs = rsp->n_force_qs_lh = rsp->n_force_qs_ngp = 0;
	rsp->dynticks_completed = 0;
	// A null entry marks a CPU that is not set up, and rcu_process_dyntick skips it.
	for (rcu_data *&rdp : rsp->rda)
		rdp = nullptr;
}

void rcu_boot_init_percpu_data(int cpu, rcu_state *rsp, rcu_data *rdp)
{
	rcu_node *rnp = &rsp->node[0];

	*rdp = rcu_data{};
	rdp->mynode = rnp;
	// With grplo 0, CPU 3 gets bit 1UL << 3, which is 8.
	rdp->grpmask = 1UL << (cpu - rnp->grplo);
	rdp->nxtlist = nullptr;
	// The tails point into the structure itself, so a set-up rcu_data must not be copied or moved.
	for (int i = 0; i < RCU_NEXT_SIZE; i++)
		rdp->nxttail[i] = &rdp->nxtlist;
	rdp->qlen = 0;
	rdp->dynticks = &per_cpu(rcu_dynticks, cpu);
	rdp->cpu = cpu;
	rsp->rda[cpu] = rdp;
}

void rcu_barrier_callback(rcu_head *)
{
	if (__atomic_sub_fetch(&rcu_barrier_cpu_count, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_barrier_completion);
}

void rcu_barrier_func(void *type)
{
	auto call_rcu_func = (void (*)(rcu_head *, void (*)(rcu_head *)))type;
	rcu_head *head = &__get_cpu_var(rcu_barrier_head);

	// Counted before queueing, so the callback cannot run ahead of its own increment.
	__atomic_add_fetch(&rcu_barrier_cpu_count, 1, __ATOMIC_SEQ_CST);
	call_rcu_func(head, rcu_barrier_callback);
}

// Queues a marker behind the callbacks on each online CPU and waits until all markers have run.
// With four CPUs the count goes from 1 to 5, drops to 4 when the initial count is given up,
// barring markers already run, and the last marker brings it to 0. It sleeps, so interrupt context
// is ruled out.
void _rcu_barrier(rcu_state *rsp, void (*call_rcu_func)(rcu_head *, void (*)(rcu_head *)))
{
	BUG_ON(in_interrupt());
	mutex_lock(&rcu_barrier_mutex);
	init_completion(&rcu_barrier_completion);
	// The initial count keeps the completion from firing before every CPU has queued.
	__atomic_store_n(&rcu_barrier_cpu_count, 1, __ATOMIC_SEQ_CST);
	// Orphans are adopted first, so that this CPU's marker is queued behind them.
	rcu_adopt_orphan_cbs(rsp);
	on_each_cpu(rcu_barrier_func, (void *)call_rcu_func, 1);
	if (__atomic_sub_fetch(&rcu_barrier_cpu_count, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_barrier_completion);
	wait_for_completion(&rcu_barrier_completion);
	mutex_unlock(&rcu_barrier_mutex);
}

notifier_block rcu_nb = {rcu_cpu_notify, nullptr, 0};
}  // namespace

extern "C" {
void call_rcu_sched(rcu_head *head, void (*func)(rcu_head *)) { __call_rcu(head, func, &rcu_sched_state); }
EXPORT_SYMBOL(call_rcu_sched);

void call_rcu(rcu_head *head, void (*func)(rcu_head *)) { call_rcu_sched(head, func); }
EXPORT_SYMBOL(call_rcu);

void call_rcu_bh(rcu_head *head, void (*func)(rcu_head *)) { __call_rcu(head, func, &rcu_bh_state); }
EXPORT_SYMBOL(call_rcu_bh);

long rcu_batches_completed_sched(void) { return rcu_sched_state.completed; }
EXPORT_SYMBOL(rcu_batches_completed_sched);
long rcu_batches_completed(void) { return rcu_batches_completed_sched(); }
EXPORT_SYMBOL(rcu_batches_completed);
long rcu_batches_completed_bh(void) { return rcu_bh_state.completed; }
EXPORT_SYMBOL(rcu_batches_completed_bh);

void rcu_sched_qs(int cpu)
{
	rcu_data *rdp = &per_cpu(rcu_sched_data, cpu);
	// The number is written before the flag. The compiler barrier is enough, because the reader is
	// this CPU's own softirq, which must not find the flag set beside an older number.
	rdp->passed_quiesc_completed = rdp->completed;
	barrier();
	rdp->passed_quiesc = true;
}

// Same order of writes as in rcu_sched_qs, for the bh flavour.
void rcu_bh_qs(int cpu)
{
	rcu_data *rdp = &per_cpu(rcu_bh_data, cpu);
	rdp->passed_quiesc_completed = rdp->completed;
	barrier();
	rdp->passed_quiesc = true;
}

void rcu_check_callbacks(int cpu, int user)
{
	if (!rcu_pending(cpu))
		return;
	// In user mode, or in the idle loop interrupted only by this tick, no reader can be active.
	if (user || (idle_cpu(cpu) && rcu_scheduler_active && !in_softirq() &&
		     hardirq_count() <= HARDIRQ_OFFSET)) {
		rcu_sched_qs(cpu);
		rcu_bh_qs(cpu);
	} else if (!in_softirq()) {
		// A tick that lands outside softirq context, with softirqs enabled, cannot have
		// interrupted a bh reader. It proves nothing for sched readers, so that flavour gets no
		// report.
		rcu_bh_qs(cpu);
	}
	raise_softirq(RCU_SOFTIRQ);
}

void rcu_process_callbacks(softirq_action *)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__rcu_process_callbacks(&rcu_sched_state, &__get_cpu_var(rcu_sched_data));
	__rcu_process_callbacks(&rcu_bh_state, &__get_cpu_var(rcu_bh_data));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Nonzero for queued callbacks in whatever segment, not just those ready to run.
int rcu_needs_cpu(int cpu)
{
	return per_cpu(rcu_sched_data, cpu).nxtlist || per_cpu(rcu_bh_data, cpu).nxtlist;
}

void rcu_enter_nohz(void)
{
	unsigned long flags;

	// Read-side accesses must be finished before the counter turns even and other CPUs stop
	// waiting for this one.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	local_irq_save(flags);
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	rdtp->dynticks++;
	rdtp->dynticks_nesting--;
	WARN_ON_ONCE(rdtp->dynticks & 1);
	local_irq_restore(flags);
}

void rcu_exit_nohz(void)
{
	unsigned long flags;

	local_irq_save(flags);
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	rdtp->dynticks++;
	rdtp->dynticks_nesting++;
	WARN_ON_ONCE(!(rdtp->dynticks & 1));
	local_irq_restore(flags);
	// The odd counter must be visible before later read-side accesses, the reverse of the order in
	// rcu_enter_nohz.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void rcu_nmi_enter(void)
{
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	// With dynticks odd the CPU is already being watched. Otherwise the NMI uses a counter of its
	// own, since it may have interrupted an update of dynticks: 0 becomes 1 on entry and 2 on
	// exit.
	if (rdtp->dynticks & 1)
		return;
	rdtp->dynticks_nmi++;
	WARN_ON_ONCE(!(rdtp->dynticks_nmi & 1));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void rcu_nmi_exit(void)
{
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	if (rdtp->dynticks & 1)
		return;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rdtp->dynticks_nmi++;
	WARN_ON_ONCE(rdtp->dynticks_nmi & 1);
}

void rcu_irq_enter(void)
{
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	// Only the outermost interrupt from tickless idle, nesting 0 to 1, makes dynticks odd; deeper
	// levels just count.
	if (rdtp->dynticks_nesting++)
		return;
	rdtp->dynticks++;
	WARN_ON_ONCE(!(rdtp->dynticks & 1));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void rcu_irq_exit(void)
{
	rcu_dynticks *rdtp = &__get_cpu_var(rcu_dynticks);
	// Mirrors rcu_irq_enter: dynticks turns even again only when nesting falls to 0.
	if (--rdtp->dynticks_nesting)
		return;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rdtp->dynticks++;
	WARN_ON_ONCE(rdtp->dynticks & 1);
	// Queued callbacks need the tick: make the idle loop leave tickless mode.
	int cpu = smp_processor_id();
	if (per_cpu(rcu_sched_data, cpu).nxtlist || per_cpu(rcu_bh_data, cpu).nxtlist)
		set_bit(THR_NEED_RESCHED, &current_thread_info()->flags);
}

void rcu_barrier_bh(void) { _rcu_barrier(&rcu_bh_state, call_rcu_bh); }
EXPORT_SYMBOL(rcu_barrier_bh);
void rcu_barrier_sched(void) { _rcu_barrier(&rcu_sched_state, call_rcu_sched); }
EXPORT_SYMBOL(rcu_barrier_sched);
void rcu_barrier(void) { rcu_barrier_sched(); }
EXPORT_SYMBOL(rcu_barrier);

int rcu_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	long cpu = (long)hcpu;

	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE_FROZEN:
		rcu_init_percpu_data(cpu, &rcu_sched_state);
		rcu_init_percpu_data(cpu, &rcu_bh_state);
		break;
	// This step works on the current CPU's list through this_rdp, so it has to run on the dying
	// CPU itself. The CPU_DEAD step below runs on a live one, which then adopts the orphans.
	case CPU_DYING:
	case CPU_DYING | CPU_TASKS_FROZEN:
		rcu_send_cbs_to_orphanage(&rcu_bh_state);
		rcu_send_cbs_to_orphanage(&rcu_sched_state);
		break;
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED_FROZEN:
		__rcu_offline_cpu(cpu, &rcu_sched_state);
		__rcu_offline_cpu(cpu, &rcu_bh_state);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

void rcu_scheduler_starting(void)
{
	// Up to here one CPU ran and no task switched, so no grace period could have been cut short.
	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_scheduler_active = 1;
}

// Each state is initialised before the per-CPU data, because rcu_init_one clears the rda entries
// that rcu_boot_init_percpu_data fills in.
void rcu_init(void)
{
	printk(KERN_INFO "Hierarchical RCU implementation.\n");
	rcu_init_one(&rcu_sched_state);
	rcu_init_one(&rcu_bh_state);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		rcu_dynticks *rdtp = &per_cpu(rcu_dynticks, cpu);
		rdtp->dynticks_nesting = 1;
		rdtp->dynticks = 1;
		rdtp->dynticks_nmi = 0;
		rcu_boot_init_percpu_data(cpu, &rcu_sched_state, &per_cpu(rcu_sched_data, cpu));
		rcu_boot_init_percpu_data(cpu, &rcu_bh_state, &per_cpu(rcu_bh_data, cpu));
	}
	open_softirq(RCU_SOFTIRQ, rcu_process_callbacks);
	register_cpu_notifier(&rcu_nb);
	// CPUs already online got no notification, so their preparation is done by hand.
	for_each_online_cpu(cpu)
		rcu_cpu_notify(&rcu_nb, CPU_UP_PREPARE, (void *)(long)cpu);
	rcu_state *flavours[] = {&rcu_sched_state, &rcu_bh_state};
	for (rcu_state *rsp : flavours) {
		rcu_early_list *early = early_list(rsp);
		if (!early->list)
			continue;
		rcu_data *rdp = this_rdp(rsp);
		*rdp->nxttail[RCU_NEXT_TAIL] = early->list;
		// The tail now lies in the last early callback, or the next call_rcu would overwrite the
		// link to the first.
		rdp->nxttail[RCU_NEXT_TAIL] = early->tail;
		rdp->qlen += early->qlen;
		early->list = nullptr;
		early->tail = &early->list;
		early->qlen = 0;
	}
}
}
