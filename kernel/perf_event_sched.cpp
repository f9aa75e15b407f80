// Which performance events count when: events and groups put on and taken off the counters at
// context switches, ticks (with rotation), installation, enabling, disabling and removal; the
// enabled and running times; inheritance at fork, the counts folded back at exit, enabling at
// exec, and the swap of cloned contexts at a context switch.
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/perf_event.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>

#include "perf_event_internal.h"

namespace {

// The result holds as long as the caller cannot move to another CPU.
perf_cpu_context *this_cpuctx() { return &__get_cpu_var(perf_cpu_context); }

// A snapshot: the task may migrate right afterwards, which the retry loops of the callers allow
// for.
int task_cpu_of(task_struct *task) { return (int)task_thread_info(task)->cpu; }

// Software events take no hardware counter, so such a group may go on whatever else is active. A
// single hardware sibling makes the whole group subject to the limits.
bool is_software_only_group(perf_event *leader)
{
	if (!is_software_event(leader))
		return false;
	perf_event *event;
	list_for_each_entry(event, &leader->sibling_list, group_entry)
		if (!is_software_event(event))
			return false;
	return true;
}

int event_sched_in(perf_event *event, perf_cpu_context *cpuctx, perf_event_context *ctx, int cpu)
{
	// An event that is off counts as success, so a disabled sibling does not fail its group.
	if (event->state <= PERF_EVENT_STATE_OFF)
		return 0;
	event->state = PERF_EVENT_STATE_ACTIVE;
	event->oncpu = cpu;
	// Keeps the compiler from moving the two stores past the enable call, so an interrupt from the
	// new counter on this CPU finds the event marked active.
	barrier();
	if (event->pmu->enable(event)) {
		event->state = PERF_EVENT_STATE_INACTIVE;
		event->oncpu = -1;
		return -EAGAIN;
	}
	// Moves the start of the running time on by the span spent off. Running since 100, stopped at
	// 400 and resumed at 1000 gives 700; at 1200 the running time is then 500, 300 from before and
	// 200 from after.
	event->tstamp_running += ctx->time - event->tstamp_stopped;
	if (!is_software_event(event))
		cpuctx->active_oncpu++;
	ctx->nr_active++;
	if (event->attr.exclusive)
		cpuctx->exclusive = 1;
	return 0;
}

void event_sched_out(perf_event *event, perf_cpu_context *cpuctx, perf_event_context *ctx)
{
	// Makes a repeated call harmless, so the counters below are not lowered twice.
	if (event->state != PERF_EVENT_STATE_ACTIVE)
		return;
	event->state = PERF_EVENT_STATE_INACTIVE;
	// A disable requested while the event was running takes effect here: it ends up off, and the
	// next pass does not bring it back.
	if (event->pending_disable) {
		event->pending_disable = 0;
		event->state = PERF_EVENT_STATE_OFF;
	}
	event->tstamp_stopped = ctx->time;
	event->pmu->disable(event);
	event->oncpu = -1;
	if (!is_software_event(event))
		cpuctx->active_oncpu--;
	ctx->nr_active--;
	// The exclusive claim ends with its owner, or when no hardware event is left on.
	if (event->attr.exclusive || !cpuctx->active_oncpu)
		cpuctx->exclusive = 0;
}

void group_sched_out(perf_event *group, perf_cpu_context *cpuctx, perf_event_context *ctx)
{
	if (group->state != PERF_EVENT_STATE_ACTIVE)
		return;
	event_sched_out(group, cpuctx, ctx);
	perf_event *event;
	list_for_each_entry(event, &group->sibling_list, group_entry)
		event_sched_out(event, cpuctx, ctx);
	if (group->attr.exclusive)
		cpuctx->exclusive = 0;
}

// Puts the leader and its siblings on together or leaves the group off, so that members count over
// the same period.
int group_sched_in(perf_event *group, perf_cpu_context *cpuctx, perf_event_context *ctx, int cpu)
{
	if (group->state == PERF_EVENT_STATE_OFF)
		return 0;
	// A positive answer means the back end has placed the whole group itself, a negative one is an
	// error, and zero leaves the events to be started one by one below.
	int ret = hw_perf_group_sched_in(group, cpuctx, ctx, cpu);
	if (ret)
		return ret < 0 ? ret : 0;
	if (event_sched_in(group, cpuctx, ctx, cpu))
		return -EAGAIN;
	perf_event *event, *partial = nullptr;
	list_for_each_entry(event, &group->sibling_list, group_entry) {
		if (event_sched_in(event, cpuctx, ctx, cpu)) {
			partial = event;
			break;
		}
	}
	if (!partial)
		return 0;
	// Takes off the siblings in front of the one that failed; those behind it were not started.
	list_for_each_entry(event, &group->sibling_list, group_entry) {
		if (event == partial)
			break;
		event_sched_out(event, cpuctx, ctx);
	}
	event_sched_out(group, cpuctx, ctx);
	return -EAGAIN;
}

// Software-only groups pass before the other tests. An exclusive group needs a CPU without active
// hardware events, and while it is on it keeps other hardware groups off. can_add_hw carries the
// caller's knowledge that an earlier group did not fit.
int group_can_go_on(perf_event *event, perf_cpu_context *cpuctx, int can_add_hw)
{
	if (is_software_only_group(event))
		return 1;
	if (cpuctx->exclusive)
		return 0;
	if (event->attr.exclusive && cpuctx->active_oncpu)
		return 0;
	return can_add_hw;
}

// The stamps all start at the context's present time, so enabled and running time both begin at 0.
// The caller holds ctx->lock.
void add_event_to_ctx(perf_event *event, perf_event_context *ctx)
{
	list_add_event(event, ctx);
	event->tstamp_enabled = ctx->time;
	event->tstamp_running = ctx->time;
	event->tstamp_stopped = ctx->time;
}

// Caller has interrupts off.
void __perf_event_sched_in(perf_event_context *ctx, perf_cpu_context *cpuctx, int cpu)
{
	spin_lock(&ctx->lock);
	ctx->is_active = 1;
	if (!ctx->nr_events)
		goto out;
	// Restarts the clock without adding the gap: ctx->time stands still while the context is out,
	// so its events are not charged for that span.
	ctx->timestamp = perf_clock();
	perf_disable();
	perf_event *event;
	// Pinned groups first: one that cannot go on is in error until enabled again.
	list_for_each_entry(event, &ctx->group_list, group_entry) {
		if (event->state <= PERF_EVENT_STATE_OFF || !event->attr.pinned)
			continue;
		if (event->cpu != -1 && event->cpu != cpu)
			continue;
		if (group_can_go_on(event, cpuctx, 1))
			group_sched_in(event, cpuctx, ctx, cpu);
		// Still inactive here means that the group was refused or failed to start. Its times are
		// settled before the state changes, because update_event_times skips events in error.
		if (event->state == PERF_EVENT_STATE_INACTIVE) {
			update_group_times(event);
			event->state = PERF_EVENT_STATE_ERROR;
		}
	}
	{
		// Once a hardware group fails to start, later ones are not tried, so a small group cannot
		// keep overtaking a large one; rotation changes who comes first. Software-only groups
		// still go on.
		int can_add_hw = 1;
		list_for_each_entry(event, &ctx->group_list, group_entry) {
			if (event->state <= PERF_EVENT_STATE_OFF || event->attr.pinned)
				continue;
			if (event->cpu != -1 && event->cpu != cpu)
				continue;
			if (group_can_go_on(event, cpuctx, can_add_hw) &&
			    group_sched_in(event, cpuctx, ctx, cpu))
				can_add_hw = 0;
		}
	}
	perf_enable();
out:
	spin_unlock(&ctx->lock);
}

void __perf_event_sched_out(perf_event_context *ctx, perf_cpu_context *cpuctx)
{
	spin_lock(&ctx->lock);
	ctx->is_active = 0;
	if (ctx->nr_events) {
		// Must come before the events stop, because event_sched_out takes tstamp_stopped from
		// ctx->time.
		update_context_time(ctx);
		perf_disable();
		if (ctx->nr_active) {
			perf_event *event;
			list_for_each_entry(event, &ctx->group_list, group_entry)
				group_sched_out(event, cpuctx, ctx);
		}
		perf_enable();
	}
	spin_unlock(&ctx->lock);
}

void __perf_event_task_sched_out(perf_event_context *ctx)
{
	perf_cpu_context *cpuctx = this_cpuctx();
	// Does nothing for a context this CPU does not have scheduled in, so callers need not check
	// first.
	if (!cpuctx->task_ctx || cpuctx->task_ctx != ctx)
		return;
	__perf_event_sched_out(ctx, cpuctx);
	cpuctx->task_ctx = nullptr;
}

// Moves the first group to the end, so A B C becomes B C A. __perf_event_sched_in walks the list
// in order, so groups that found no counter reach the front in time. The tick calls this while the
// context is off the counters.
void rotate_ctx(perf_event_context *ctx)
{
	if (!ctx->nr_events)
		return;
	spin_lock(&ctx->lock);
	perf_disable();
	if (!list_empty(&ctx->group_list))
		list_move_tail(ctx->group_list.next, &ctx->group_list);
	perf_enable();
	spin_unlock(&ctx->lock);
}

// Contexts may be swapped when they were copied from the same parent at the same generation and
// neither is pinned. perf_event_init_task pins the one it is copying from.
bool context_equiv(perf_event_context *ctx1, perf_event_context *ctx2)
{
	return ctx1->parent_ctx && ctx1->parent_ctx == ctx2->parent_ctx &&
	       ctx1->parent_gen == ctx2->parent_gen && !ctx1->pin_count && !ctx2->pin_count;
}

void __perf_event_sync_stat(perf_event *event, perf_event *next_event)
{
	if (!event->attr.inherit_stat)
		return;
	// Both up to date: an active one from its back end, an inactive one by its times.
	perf_event *pair[2] = {event, next_event};
	for (perf_event *e : pair) {
		if (e->state == PERF_EVENT_STATE_ACTIVE)
			e->pmu->read(e);
		else if (e->state == PERF_EVENT_STATE_INACTIVE)
			update_event_times(e);
	}
	// The contexts change owners but the counts belong to the tasks, so the counts of the pair are
	// exchanged: 50 and 80 become 80 and 50.
	u64 value = atomic64_read(&event->count);
	atomic64_set(&event->count, atomic64_xchg(&next_event->count, value));
	u64 t = event->total_time_enabled;
	event->total_time_enabled = next_event->total_time_enabled;
	next_event->total_time_enabled = t;
	t = event->total_time_running;
	event->total_time_running = next_event->total_time_running;
	next_event->total_time_running = t;
	perf_event_update_userpage(event);
	perf_event_update_userpage(next_event);
}

void perf_event_sync_stat(perf_event_context *ctx, perf_event_context *next_ctx)
{
	if (!ctx->nr_stat)
		return;
	update_context_time(ctx);
	perf_event *event = list_first_entry(&ctx->event_list, perf_event, event_entry);
	perf_event *next_event = list_first_entry(&next_ctx->event_list, perf_event, event_entry);
	// Walks both lists in step and pairs events by position, which works because clones of one
	// parent hold the same events in the same order.
	while (&event->event_entry != &ctx->event_list &&
	       &next_event->event_entry != &next_ctx->event_list) {
		__perf_event_sync_stat(event, next_event);
		event = list_entry(event->event_entry.next, perf_event, event_entry);
		next_event = list_entry(next_event->event_entry.next, perf_event, event_entry);
	}
}

void __perf_event_mark_enabled(perf_event *event, perf_event_context *ctx)
{
	event->state = PERF_EVENT_STATE_INACTIVE;
	// Sets the start back by the time already counted, which leaves out the time spent off. At
	// context time 1000 with 300 counted, the start becomes 700, and at 1200 the total is 500.
	event->tstamp_enabled = ctx->time - event->total_time_enabled;
	perf_event *sub;
	list_for_each_entry(sub, &event->sibling_list, group_entry)
		if (sub->state >= PERF_EVENT_STATE_INACTIVE)
			sub->tstamp_enabled = ctx->time - sub->total_time_enabled;
}

// A task context is touched only on the CPU where it is scheduled in; a task context
// scheduled nowhere becomes this CPU's when its task is the current one and still has it (a
// context its task left at exec is never scheduled again).
bool claim_ctx(perf_event_context *ctx, perf_cpu_context *cpuctx)
{
	// A context without a task belongs to a CPU, and callers reach it by running on that CPU.
	if (!ctx->task || cpuctx->task_ctx == ctx)
		return true;
	if (cpuctx->task_ctx || ctx->task != current || current->perf_event_ctxp != ctx)
		return false;
	cpuctx->task_ctx = ctx;
	return true;
}

// An event that could not go on: its group comes off, a pinned leader is in error.
void sched_in_failed(perf_event *event, perf_cpu_context *cpuctx, perf_event_context *ctx)
{
	// When a sibling fails, the group it was joining comes off too, so that no partial group
	// counts. When the leader itself failed, nothing of the group is on.
	perf_event *leader = event->group_leader;
	if (leader != event)
		group_sched_out(leader, cpuctx, ctx);
	if (leader->attr.pinned) {
		update_group_times(leader);
		leader->state = PERF_EVENT_STATE_ERROR;
	}
}

// Runs on the target CPU through smp_call_function_single, with interrupts off, hence the plain
// spin_lock. When the claim is refused the event stays unlinked, and perf_install_in_context
// recognises that by the empty group_entry.
void __perf_install_in_context(void *info)
{
	perf_event *event = (perf_event *)info;
	perf_event_context *ctx = event->ctx;
	perf_event *leader = event->group_leader;
	perf_cpu_context *cpuctx = this_cpuctx();
	int cpu = smp_processor_id();
	if (!claim_ctx(ctx, cpuctx))
		return;
	spin_lock(&ctx->lock);
	ctx->is_active = 1;
	update_context_time(ctx);
	perf_disable();
	add_event_to_ctx(event, ctx);
	int err = 0;
	// An event created off is linked but not started.
	if (event->state != PERF_EVENT_STATE_INACTIVE)
		goto unlock;
	// A sibling cannot count without its leader; it goes on when the whole group is next scheduled
	// in.
	if (leader != event && leader->state != PERF_EVENT_STATE_ACTIVE)
		goto unlock;
	if (!group_can_go_on(event, cpuctx, 1))
		err = -EEXIST;
	else
		err = event_sched_in(event, cpuctx, ctx, cpu);
	if (err)
		sched_in_failed(event, cpuctx, ctx);
	// A per-CPU event that went on leaves one less for tasks; __perf_event_remove_from_context
	// works the number out again.
	if (!err && !ctx->task && cpuctx->max_pertask)
		cpuctx->max_pertask--;
unlock:
	perf_enable();
	spin_unlock(&ctx->lock);
}

void __perf_event_enable(void *info)
{
	perf_event *event = (perf_event *)info;
	perf_event_context *ctx = event->ctx;
	perf_event *leader = event->group_leader;
	perf_cpu_context *cpuctx = this_cpuctx();
	if (!claim_ctx(ctx, cpuctx))
		return;
	spin_lock(&ctx->lock);
	ctx->is_active = 1;
	update_context_time(ctx);
	// An event that is already enabled keeps its stamps and its place.
	if (event->state >= PERF_EVENT_STATE_INACTIVE)
		goto unlock;
	// Done even if the event cannot go on now, so that its enabled time grows while it waits for a
	// counter.
	__perf_event_mark_enabled(event, ctx);
	if (leader != event && leader->state != PERF_EVENT_STATE_ACTIVE)
		goto unlock;
	{
		int err;
		// A leader brings its siblings along through group_sched_in; a sibling joins a group that
		// is already running.
		perf_disable();
		if (!group_can_go_on(event, cpuctx, 1))
			err = -EEXIST;
		else if (event == leader)
			err = group_sched_in(event, cpuctx, ctx, smp_processor_id());
		else
			err = event_sched_in(event, cpuctx, ctx, smp_processor_id());
		if (err)
			sched_in_failed(event, cpuctx, ctx);
		perf_enable();
	}
unlock:
	spin_unlock(&ctx->lock);
}

// A call made on this CPU for a task's context finds it here only while the task runs here.
bool ctx_elsewhere(const perf_event_context *ctx, const perf_cpu_context *cpuctx)
{
	return ctx->task && cpuctx->task_ctx != ctx;
}

void __perf_event_read(void *info)
{
	perf_event *event = (perf_event *)info;
	perf_event_context *ctx = event->ctx;
	perf_cpu_context *cpuctx = this_cpuctx();
	if (ctx_elsewhere(ctx, cpuctx))
		return;
	// The count and the times come from one moment: a task clock's read moves the context's
	// time on, so the times are taken after it.
	unsigned long flags;
	spin_lock_irqsave(&ctx->lock, flags);
	update_context_time(ctx);
	if (event->state == PERF_EVENT_STATE_ACTIVE && event->oncpu == smp_processor_id())
		event->pmu->read(event);
	update_event_times(event);
	spin_unlock_irqrestore(&ctx->lock, flags);
}

// ---- Inheritance ----------------------------------------------------------------------------

perf_event *inherit_event(perf_event *parent_event, perf_event_context *child_ctx,
			  perf_event *group_leader)
{
	// Copies hang off the first event of the line.
	if (parent_event->parent)
		parent_event = parent_event->parent;
	perf_event *child_event = perf_event_alloc(&parent_event->attr, parent_event->cpu, child_ctx,
						   group_leader, parent_event, GFP_KERNEL);
	if (IS_ERR(child_event))
		return child_event;
	get_ctx(child_ctx);
	// An active original gives an inactive copy, since the child has not run yet, and one in error
	// gives a copy that is off.
	child_event->state = parent_event->state >= PERF_EVENT_STATE_INACTIVE ? PERF_EVENT_STATE_INACTIVE
									      : PERF_EVENT_STATE_OFF;
	// With freq the period is adjusted while the event runs, so the copy starts from the value
	// reached so far.
	if (parent_event->attr.freq) {
		child_event->hw.sample_period = parent_event->hw.sample_period;
		child_event->hw.last_period = parent_event->hw.sample_period;
		atomic64_set(&child_event->hw.period_left, parent_event->hw.sample_period);
	}
	unsigned long flags;
	spin_lock_irqsave(&child_ctx->lock, flags);
	add_event_to_ctx(child_event, child_ctx);
	spin_unlock_irqrestore(&child_ctx->lock, flags);
	// The copy holds the original's file open, so the original stays until sync_child_event or
	// unlink_from_parent calls fput.
	__atomic_add_fetch(&parent_event->filp->f_count.counter, 1, __ATOMIC_SEQ_CST);
	mutex_lock(&parent_event->child_mutex);
	list_add_tail(&child_event->child_list, &parent_event->child_list);
	mutex_unlock(&parent_event->child_mutex);
	return child_event;
}

// Copies the leader first, because the siblings need it as their group leader. After a failure the
// copies made so far stay linked in child_ctx, where perf_event_free_task can take them out.
int inherit_group(perf_event *parent_event, perf_event_context *child_ctx)
{
	perf_event *leader = inherit_event(parent_event, child_ctx, nullptr);
	if (IS_ERR(leader))
		return (int)PTR_ERR(leader);
	perf_event *sub;
	list_for_each_entry(sub, &parent_event->sibling_list, group_entry) {
		perf_event *child = inherit_event(sub, child_ctx, leader);
		if (IS_ERR(child))
			return (int)PTR_ERR(child);
	}
	return 0;
}

// The copy's count and times go to the event it was made from.
void sync_child_event(perf_event *child_event, task_struct *child)
{
	perf_event *parent_event = child_event->parent;
	if (child_event->attr.inherit_stat)
		perf_event_read_event(child_event, child);
	atomic64_add(atomic64_read(&child_event->count), &parent_event->count);
	// The times go to separate child totals. The parent's own total_time fields are recomputed
	// from its stamps by update_event_times, so anything added there would be overwritten.
	atomic64_add(child_event->total_time_enabled, &parent_event->child_total_time_enabled);
	atomic64_add(child_event->total_time_running, &parent_event->child_total_time_running);
	mutex_lock(&parent_event->child_mutex);
	list_del_init(&child_event->child_list);
	mutex_unlock(&parent_event->child_mutex);
	// May free the parent event, whose file held on for this copy only.
	fput(parent_event->filp);
}

// Undoes the parent's side of inherit_event without folding in any counts. The fput comes last
// because it may free the parent.
void unlink_from_parent(perf_event *event)
{
	perf_event *parent = event->parent;
	mutex_lock(&parent->child_mutex);
	list_del_init(&event->child_list);
	mutex_unlock(&parent->child_mutex);
	fput(parent->filp);
}

}  // namespace

extern "C" {

void update_context_time(perf_event_context *ctx)
{
	u64 now = perf_clock();
	ctx->time += now - ctx->timestamp;
	ctx->timestamp = now;
}

// Derives both totals from the stamps instead of adding up. At context time 1000, enabled since
// 200 and running since 500, an active event gets 800 and 500; one that stopped at 900 has run
// 400. Events that are off or in error, or whose leader is, keep their last totals.
void update_event_times(perf_event *event)
{
	perf_event_context *ctx = event->ctx;
	if (event->state < PERF_EVENT_STATE_INACTIVE ||
	    event->group_leader->state < PERF_EVENT_STATE_INACTIVE)
		return;
	event->total_time_enabled = ctx->time - event->tstamp_enabled;
	u64 run_end = event->state == PERF_EVENT_STATE_INACTIVE ? event->tstamp_stopped : ctx->time;
	event->total_time_running = run_end - event->tstamp_running;
}

void update_group_times(perf_event *leader)
{
	update_event_times(leader);
	perf_event *event;
	list_for_each_entry(event, &leader->sibling_list, group_entry)
		update_event_times(event);
}

// Links the event twice: group_entry goes to the context's groups or the leader's siblings,
// event_entry to the flat list that RCU readers walk. The caller holds ctx->lock.
void list_add_event(perf_event *event, perf_event_context *ctx)
{
	perf_event *leader = event->group_leader;
	if (leader == event) {
		list_add_tail(&event->group_entry, &ctx->group_list);
	} else {
		list_add_tail(&event->group_entry, &leader->sibling_list);
		leader->nr_siblings++;
	}
	list_add_rcu(&event->event_entry, &ctx->event_list);
	ctx->nr_events++;
	if (event->attr.inherit_stat)
		ctx->nr_stat++;
}

void list_del_event(perf_event *event, perf_event_context *ctx)
{
	// An empty group_entry means already unlinked. perf_event_remove_from_context relies on this
	// when it calls here a second time.
	if (list_empty(&event->group_entry))
		return;
	ctx->nr_events--;
	if (event->attr.inherit_stat)
		ctx->nr_stat--;
	// Reinitialised, not just unlinked, so that the list_empty tests can tell an event outside its
	// context.
	list_del_init(&event->group_entry);
	list_del_rcu(&event->event_entry);
	if (event->group_leader != event)
		event->group_leader->nr_siblings--;
	update_event_times(event);
	// The members of a removed leader become groups of their own.
	perf_event *sibling, *tmp;
	list_for_each_entry_safe(sibling, tmp, &event->sibling_list, group_entry) {
		list_move_tail(&sibling->group_entry, &ctx->group_list);
		sibling->group_leader = sibling;
	}
	event->nr_siblings = 0;
}

bool task_oncpu_call(task_struct *task, void (*func)(void *), void *info)
{
	// Run on the task's CPU whether or not it runs there now: the functions check that the
	// context is the one scheduled in, and the callers retry until the result holds.
	return smp_call_function_single(task_cpu_of(task), func, info, 1) == 0;
}

void perf_install_in_context(perf_event_context *ctx, perf_event *event, int cpu)
{
	// A CPU context does not move, so one call to that CPU is enough.
	if (!ctx->task) {
		smp_call_function_single(cpu, __perf_install_in_context, event, 1);
		return;
	}
	// After the call the event is installed, or the task is not running and the event is linked
	// here, or the context became active elsewhere and the call is repeated. Holding ctx->lock
	// keeps the context from being scheduled in while this is decided.
	for (;;) {
		task_oncpu_call(ctx->task, __perf_install_in_context, event);
		spin_lock_irq(&ctx->lock);
		// Scheduled in elsewhere meanwhile: the installer must run there.
		if (ctx->is_active && list_empty(&event->group_entry)) {
			spin_unlock_irq(&ctx->lock);
			continue;
		}
		if (list_empty(&event->group_entry))
			add_event_to_ctx(event, ctx);
		spin_unlock_irq(&ctx->lock);
		return;
	}
}

void perf_event_enable(perf_event *event)
{
	perf_event_context *ctx = event->ctx;
	if (!ctx->task) {
		smp_call_function_single(event->cpu, __perf_event_enable, event, 1);
		return;
	}
	spin_lock_irq(&ctx->lock);
	if (event->state >= PERF_EVENT_STATE_INACTIVE)
		goto out;
	// The loop below takes off to mean that the call has not reached the context, so an old error
	// is turned into off first. An error set by the call itself then ends the loop.
	if (event->state == PERF_EVENT_STATE_ERROR)
		event->state = PERF_EVENT_STATE_OFF;
	do {
		spin_unlock_irq(&ctx->lock);
		task_oncpu_call(ctx->task, __perf_event_enable, event);
		spin_lock_irq(&ctx->lock);
	} while (ctx->is_active && event->state == PERF_EVENT_STATE_OFF);
	// The task runs nowhere: the event is marked here and starts when its context is next
	// scheduled in.
	if (event->state == PERF_EVENT_STATE_OFF)
		__perf_event_mark_enabled(event, ctx);
out:
	spin_unlock_irq(&ctx->lock);
}

void __perf_event_disable(void *info)
{
	perf_event *event = (perf_event *)info;
	perf_event_context *ctx = event->ctx;
	perf_cpu_context *cpuctx = this_cpuctx();
	if (ctx_elsewhere(ctx, cpuctx))
		return;
	unsigned long flags;
	spin_lock_irqsave(&ctx->lock, flags);
	// An event that is off or in error is left as it is.
	if (event->state >= PERF_EVENT_STATE_INACTIVE) {
		update_context_time(ctx);
		// The times are settled while the event still counts as enabled, since update_event_times
		// ignores one that is off.
		update_group_times(event);
		perf_disable();
		if (event == event->group_leader)
			group_sched_out(event, cpuctx, ctx);
		else
			event_sched_out(event, cpuctx, ctx);
		perf_enable();
		// Replaces the inactive state left by event_sched_out, so that the next pass skips the
		// event.
		event->state = PERF_EVENT_STATE_OFF;
	}
	spin_unlock_irqrestore(&ctx->lock, flags);
}

void perf_event_disable(perf_event *event)
{
	perf_event_context *ctx = event->ctx;
	if (!ctx->task) {
		smp_call_function_single(event->cpu, __perf_event_disable, event, 1);
		return;
	}
	for (;;) {
		task_oncpu_call(ctx->task, __perf_event_disable, event);
		spin_lock_irq(&ctx->lock);
		// Still active means that the call missed the context, because the task had moved to
		// another CPU, so it is tried again.
		if (event->state != PERF_EVENT_STATE_ACTIVE)
			break;
		spin_unlock_irq(&ctx->lock);
	}
	// The context was not scheduled in, so no counter has to be stopped and changing the state is
	// enough.
	if (event->state == PERF_EVENT_STATE_INACTIVE) {
		update_group_times(event);
		event->state = PERF_EVENT_STATE_OFF;
	}
	spin_unlock_irq(&ctx->lock);
}

void __perf_event_remove_from_context(void *info)
{
	perf_event *event = (perf_event *)info;
	perf_event_context *ctx = event->ctx;
	perf_cpu_context *cpuctx = this_cpuctx();
	if (ctx_elsewhere(ctx, cpuctx))
		return;
	unsigned long flags;
	spin_lock_irqsave(&ctx->lock, flags);
	perf_disable();
	event_sched_out(event, cpuctx, ctx);
	list_del_event(event, ctx);
	if (!ctx->task) {
		// Tasks may use what the CPU's own events leave, but not the reserved part. With
		// perf_max_events 8, perf_reserved_percpu 2 and 3 events left, the smaller of 5 and 6 is
		// 5.
		int mpt = perf_max_events - ctx->nr_events;
		if (perf_max_events - perf_reserved_percpu < mpt)
			mpt = perf_max_events - perf_reserved_percpu;
		cpuctx->max_pertask = mpt;
	}
	perf_enable();
	spin_unlock_irqrestore(&ctx->lock, flags);
}

void perf_event_remove_from_context(perf_event *event)
{
	perf_event_context *ctx = event->ctx;
	if (!ctx->task) {
		smp_call_function_single(event->cpu, __perf_event_remove_from_context, event, 1);
	} else {
		for (;;) {
			task_oncpu_call(ctx->task, __perf_event_remove_from_context, event);
			spin_lock_irq(&ctx->lock);
			// Tries again while the context has active events and this one is still linked, as the
			// event may then be on a counter of another CPU.
			if (!ctx->nr_active || list_empty(&event->group_entry))
				break;
			spin_unlock_irq(&ctx->lock);
		}
		spin_unlock_irq(&ctx->lock);
	}
	// Not scheduled anywhere (or its CPU is gone): unlinked here.
	spin_lock_irq(&ctx->lock);
	list_del_event(event, ctx);
	spin_unlock_irq(&ctx->lock);
}

// An active event is read on the CPU it runs on, where its counter is. For an inactive one only
// the times have to be worked out, and one that is off or in error keeps its last totals.
void perf_event_read(perf_event *event)
{
	int oncpu = event->oncpu;
	if (event->state == PERF_EVENT_STATE_ACTIVE && oncpu >= 0) {
		smp_call_function_single(oncpu, __perf_event_read, event, 1);
	} else if (event->state == PERF_EVENT_STATE_INACTIVE) {
		perf_event_context *ctx = event->ctx;
		unsigned long flags;
		spin_lock_irqsave(&ctx->lock, flags);
		// The clock of a context that is out stands still; updating it would add the gap to the
		// enabled time.
		if (ctx->is_active)
			update_context_time(ctx);
		update_event_times(event);
		spin_unlock_irqrestore(&ctx->lock, flags);
	}
}

void perf_event_reset(perf_event *event)
{
	// Reads first so that what the counter gathered until now is folded in and then dropped;
	// otherwise a later read would add it after the reset.
	perf_event_read(event);
	atomic64_set(&event->count, 0);
	perf_event_update_userpage(event);
}

void perf_event_task_sched_out(task_struct *task, task_struct *next, int cpu)
{
	perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
	perf_event_context *ctx = task->perf_event_ctxp;
	pt_regs *regs = task->mm ? task_pt_regs(task) : nullptr;
	perf_sw_event(PERF_COUNT_SW_CONTEXT_SWITCHES, 1, 1, regs, 0);
	if (!ctx || !cpuctx->task_ctx)
		return;
	update_context_time(ctx);
	bool do_switch = true;
	rcu_read_lock();
	perf_event_context *parent = ctx->parent_ctx;
	perf_event_context *next_ctx = next->perf_event_ctxp;
	if (parent && next_ctx && next_ctx->parent_ctx == parent) {
		spin_lock(&ctx->lock);
		// Both locks are of the same class, so the second is marked as nested for the lock
		// checker.
		spin_lock_nested(&next_ctx->lock, 1);
		// Clones of one parent: the next task takes this context as it stands.
		if (context_equiv(ctx, next_ctx)) {
			// The counters keep running through the swap. cpuctx->task_ctx still points at ctx,
			// which now belongs to the next task, so perf_event_task_sched_in finds it in place
			// and returns at once. This saves stopping and restarting the same set of events.
			task->perf_event_ctxp = next_ctx;
			next->perf_event_ctxp = ctx;
			ctx->task = next;
			next_ctx->task = task;
			do_switch = false;
			perf_event_sync_stat(ctx, next_ctx);
		}
		spin_unlock(&next_ctx->lock);
		spin_unlock(&ctx->lock);
	}
	rcu_read_unlock();
	if (do_switch) {
		__perf_event_sched_out(ctx, cpuctx);
		cpuctx->task_ctx = nullptr;
	}
}

void perf_event_task_sched_in(task_struct *task, int cpu)
{
	perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
	perf_event_context *ctx = task->perf_event_ctxp;
	if (!ctx || cpuctx->task_ctx == ctx)
		return;
	__perf_event_sched_in(ctx, cpuctx, cpu);
	cpuctx->task_ctx = ctx;
}

void perf_event_task_tick(task_struct *curr, int cpu)
{
	if (!__atomic_load_n(&nr_events.counter, __ATOMIC_RELAXED))
		return;
	perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
	perf_event_context *ctx = curr->perf_event_ctxp;
	perf_ctx_adjust_freq(&cpuctx->ctx);
	if (ctx)
		perf_ctx_adjust_freq(ctx);
	// Both contexts come off before either goes back on, so the CPU's own events are placed first
	// and the task's get the counters that are left.
	__perf_event_sched_out(&cpuctx->ctx, cpuctx);
	if (ctx)
		__perf_event_task_sched_out(ctx);
	rotate_ctx(&cpuctx->ctx);
	if (ctx)
		rotate_ctx(ctx);
	__perf_event_sched_in(&cpuctx->ctx, cpuctx, cpu);
	if (ctx)
		perf_event_task_sched_in(curr, cpu);
}

void perf_event_task_sched_out_ctx(perf_event_context *ctx, perf_cpu_context *)
{
	__perf_event_task_sched_out(ctx);
}

void perf_event_enable_on_exec(task_struct *task)
{
	unsigned long flags;
	local_irq_save(flags);
	perf_event_context *ctx = task->perf_event_ctxp;
	if (ctx && ctx->nr_events) {
		// Taken off here and put back at the end, so that newly enabled groups compete for
		// counters with the others in list order.
		__perf_event_task_sched_out(ctx);
		spin_lock(&ctx->lock);
		bool enabled = false;
		perf_event *event;
		list_for_each_entry(event, &ctx->group_list, group_entry) {
			if (!event->attr.enable_on_exec)
				continue;
			// Works once: an event disabled later is not enabled again by the next exec.
			event->attr.enable_on_exec = 0;
			if (event->state >= PERF_EVENT_STATE_INACTIVE)
				continue;
			__perf_event_mark_enabled(event, ctx);
			enabled = true;
		}
		// With an event enabled, this context differs from others cloned from the same parent and
		// must not be swapped with them.
		if (enabled)
			unclone_ctx(ctx);
		spin_unlock(&ctx->lock);
		perf_event_task_sched_in(task, smp_processor_id());
	}
	local_irq_restore(flags);
}

int perf_event_init_task(task_struct *child)
{
	child->perf_event_ctxp = nullptr;
	mutex_init(&child->perf_event_mutex);
	INIT_LIST_HEAD(&child->perf_event_list);
	if (!current->perf_event_ctxp)
		return 0;
	unsigned long flags;
	// A context switch may swap the current task's context with a clone's, so it is looked up and
	// locked in one step. The reference that comes with it is dropped by put_ctx at the end.
	perf_event_context *parent_ctx = perf_lock_task_context(current, &flags);
	if (!parent_ctx)
		return 0;
	// Pinned: no swap with a sibling while its groups are copied.
	parent_ctx->pin_count++;
	spin_unlock_irqrestore(&parent_ctx->lock, flags);

	int ret = 0;
	perf_event_context *child_ctx = (perf_event_context *)kzalloc(sizeof(*child_ctx), GFP_KERNEL);
	if (!child_ctx) {
		ret = -ENOMEM;
		goto unpin;
	}
	__perf_event_init_context(child_ctx, child);
	get_task_struct(child);
	// Set before the copying starts, so that after a failure perf_event_free_task can find the
	// copies already made.
	child->perf_event_ctxp = child_ctx;

	{
		mutex_lock(&parent_ctx->mutex);
		bool inherited_all = true;
		perf_event *event;
		list_for_each_entry(event, &parent_ctx->group_list, group_entry) {
			// One group that is not inherited makes the child's set differ, so the child is not
			// recorded as a clone.
			if (!event->attr.inherit) {
				inherited_all = false;
				continue;
			}
			ret = inherit_group(event, child_ctx);
			if (ret) {
				inherited_all = false;
				break;
			}
		}
		// After an incomplete copy parent_ctx stays null, context_equiv answers false, and the
		// child's context is switched in and out normally.
		if (inherited_all) {
			// A clone of a clone points at the first context, so children and grandchildren can be
			// compared directly and the chain stays one level deep.
			if (parent_ctx->parent_ctx) {
				child_ctx->parent_ctx = parent_ctx->parent_ctx;
				child_ctx->parent_gen = parent_ctx->parent_gen;
			} else {
				child_ctx->parent_ctx = parent_ctx;
				child_ctx->parent_gen = parent_ctx->generation;
			}
			get_ctx(child_ctx->parent_ctx);
		}
		mutex_unlock(&parent_ctx->mutex);
	}
unpin:
	spin_lock_irqsave(&parent_ctx->lock, flags);
	parent_ctx->pin_count--;
	spin_unlock_irqrestore(&parent_ctx->lock, flags);
	put_ctx(parent_ctx);
	return ret;
}

void perf_event_free_task(task_struct *child)
{
	perf_event_context *ctx = child->perf_event_ctxp;
	if (!ctx)
		return;
	child->perf_event_ctxp = nullptr;
	mutex_lock(&ctx->mutex);
	// Removing a leader moves its siblings to group_list, so the loop reaches them as well and
	// ends with the list empty.
	while (!list_empty(&ctx->group_list)) {
		perf_event *event = list_first_entry(&ctx->group_list, perf_event, group_entry);
		spin_lock_irq(&ctx->lock);
		list_del_event(event, ctx);
		spin_unlock_irq(&ctx->lock);
		if (event->parent) {
			unlink_from_parent(event);
			free_event(event);
		}
	}
	mutex_unlock(&ctx->mutex);
	put_ctx(ctx);
}

void perf_event_exit_task(task_struct *child)
{
	if (!child->perf_event_ctxp) {
		perf_event_task_exit_record(child, nullptr);
		return;
	}
	unsigned long flags;
	// Interrupts stay off until the context is both off the counters and detached, so no context
	// switch on this CPU can swap it with a clone halfway through.
	local_irq_save(flags);
	perf_event_context *ctx = child->perf_event_ctxp;
	__perf_event_task_sched_out(ctx);
	spin_lock(&ctx->lock);
	child->perf_event_ctxp = nullptr;
	unclone_ctx(ctx);
	spin_unlock(&ctx->lock);
	local_irq_restore(flags);

	// The context is passed along because the task no longer points to it.
	perf_event_task_exit_record(child, ctx);

	mutex_lock(&ctx->mutex);
	while (!list_empty(&ctx->group_list)) {
		perf_event *event = list_first_entry(&ctx->group_list, perf_event, group_entry);
		spin_lock_irq(&ctx->lock);
		// Settles the whole group before the leader is unlinked and its siblings become separate
		// groups; sync_child_event then adds up final times.
		update_group_times(event);
		list_del_event(event, ctx);
		spin_unlock_irq(&ctx->lock);
		// Events the task opened itself stay until their files go.
		if (event->parent) {
			sync_child_event(event, child);
			free_event(event);
		}
	}
	mutex_unlock(&ctx->mutex);
	put_ctx(ctx);
}

}  // extern "C"
