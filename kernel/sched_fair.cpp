// The fair class: every entity gets CPU time in proportion to its weight, tracked as virtual
// run time; the entity with the smallest one runs, within a latency target shared out into
// slices. Also the class's choice of CPU at wake-up, fork and exec.
#include "sched_group.h"
#include "sched_internal.h"

#include <quorv/bug.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <trace/sched.h>

extern "C" {
// Times are in nanoseconds. The normalized values are the settings for one CPU; update_sysctl
// multiplies them by a factor and overwrites the plain ones, so a lasting change has to be made to
// the normalized value.
unsigned int sysctl_sched_latency = 5000000U;
unsigned int normalized_sysctl_sched_latency = 5000000U;
unsigned int sysctl_sched_min_granularity = 1000000U;
unsigned int normalized_sysctl_sched_min_granularity = 1000000U;
// The latency divided by the minimum granularity, 5 ms / 1 ms. update_sysctl scales both by the
// same factor, so the ratio holds without an update here; changing one of them alone calls for a
// new value.
unsigned int sched_nr_latency = 5;
unsigned int sysctl_sched_child_runs_first;
unsigned int sysctl_sched_compat_yield;
unsigned int sysctl_sched_wakeup_granularity = 1000000U;
unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000U;
unsigned int sysctl_sched_shares_ratelimit = 250000U;
unsigned int normalized_sysctl_sched_shares_ratelimit = 250000U;
unsigned int sysctl_sched_shares_thresh = 4;
unsigned int sysctl_sched_migration_cost = 500000U;
unsigned int sysctl_sched_nr_migrate = 32;
unsigned int sysctl_sched_time_avg = 1000;
}

// WAKEUP has enqueue_entity place the entity afresh near the queue's minimum. MIGRATE says that
// its vruntime is relative and needs the queue's min_vruntime added first.
#define ENQUEUE_WAKEUP 1
#define ENQUEUE_MIGRATE 2

namespace {

inline task_struct *task_of(sched_entity *se) { return container_of(se, task_struct, se); }
// An entity that owns a queue stands for a group. task_of is valid just for the others, since a
// group's entity is not embedded in a task.
inline bool entity_is_task(const sched_entity *se) { return !se->my_q; }
inline cfs_rq *cfs_rq_of(sched_entity *se) { return se->cfs_rq; }
inline rq *rq_of(cfs_rq *cfs_rq) { return cfs_rq->rq; }
inline cfs_rq *task_cfs_rq(task_struct *p) { return p->se.cfs_rq; }
inline cfs_rq *group_cfs_rq(sched_entity *se) { return se->my_q; }
inline sched_entity *parent_entity(sched_entity *se) { return se->parent; }
// Climbs from a task through the groups above it and advances the variable itself, which is null
// after a full walk.
#define for_each_sched_entity(se) for (; se; se = se->parent)

// Virtual times may wrap, so they are compared by the sign of their difference, never directly.
// With min_vruntime at 2^64 - 10 and a vruntime of 5 the key is 15, correctly ahead, although 5 is
// the smaller number.
inline s64 entity_key(cfs_rq *cfs_rq, sched_entity *se) { return (s64)(se->vruntime - cfs_rq->min_vruntime); }
inline bool entity_before(sched_entity *a, sched_entity *b) { return (s64)(a->vruntime - b->vruntime) < 0; }
inline u64 max_vruntime(u64 min_vruntime, u64 vruntime)
{
	return (s64)(vruntime - min_vruntime) > 0 ? vruntime : min_vruntime;
}
inline u64 min_vruntime(u64 min_vruntime, u64 vruntime)
{
	return (s64)(vruntime - min_vruntime) < 0 ? vruntime : min_vruntime;
}

// Rounded shift right.
inline u64 srr(u64 x, unsigned int y) { return (x + (1ULL << (y - 1))) >> y; }

// Takes the smaller of the running entity's and the leftmost queued entity's vruntime, as the
// running one is not in the tree. The maximum at the end keeps the minimum from going back: at
// 100, with the running entity at 130 and the leftmost at 120, it moves to 120; were a sleeper
// then placed at 90, it would stay at 120.
void update_min_vruntime(cfs_rq *cfs_rq)
{
	u64 vruntime = cfs_rq->min_vruntime;
	if (cfs_rq->curr)
		vruntime = cfs_rq->curr->vruntime;
	if (cfs_rq->rb_leftmost) {
		sched_entity *se = rb_entry(cfs_rq->rb_leftmost, sched_entity, run_node);
		if (!cfs_rq->curr)
			vruntime = se->vruntime;
		else
			vruntime = min_vruntime(vruntime, se->vruntime);
	}
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
}

// Equal keys go right, so equal entities run in the order they were queued.
void __enqueue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	rb_node **link = &cfs_rq->tasks_timeline.rb_node;
	rb_node *parent = nullptr;
	s64 key = entity_key(cfs_rq, se);
	// Stays true as long as the descent goes left at each step. The cached leftmost node then
	// gives the next entity without a search.
	bool leftmost = true;
	while (*link) {
		parent = *link;
		sched_entity *entry = rb_entry(parent, sched_entity, run_node);
		if (key < entity_key(cfs_rq, entry)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	if (leftmost)
		cfs_rq->rb_leftmost = &se->run_node;
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color(&se->run_node, &cfs_rq->tasks_timeline);
}

void __dequeue_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	// The successor has to be found before the erase, while the node is still linked in the tree.
	if (cfs_rq->rb_leftmost == &se->run_node)
		cfs_rq->rb_leftmost = rb_next(&se->run_node);
	rb_erase(&se->run_node, &cfs_rq->tasks_timeline);
}

sched_entity *__pick_next_entity(cfs_rq *cfs_rq)
{
	rb_node *left = cfs_rq->rb_leftmost;
	return left ? rb_entry(left, sched_entity, run_node) : nullptr;
}

sched_entity *__pick_last_entity(cfs_rq *cfs_rq)
{
	rb_node *last = rb_last(&cfs_rq->tasks_timeline);
	return last ? rb_entry(last, sched_entity, run_node) : nullptr;
}

// Up to five runnable entities share the latency target; beyond that the period grows so that the
// average slice stays at the minimum granularity. With the unscaled defaults, 5 entities give 5 ms
// and 8 give 8 ms.
u64 __sched_period(unsigned long nr_running)
{
	u64 period = sysctl_sched_latency;
	if (nr_running > sched_nr_latency)
		period = (u64)sysctl_sched_min_granularity * nr_running;
	return period;
}

u64 sched_vslice(cfs_rq *cfs_rq, sched_entity *se) { return calc_delta_fair(sched_slice(cfs_rq, se), se); }

void account_entity_enqueue(cfs_rq *cfs_rq, sched_entity *se)
{
	update_load_add(&cfs_rq->load, se->load.weight);
	// Just top-level entities count towards the CPU's load. A task inside a group is represented
	// there by its group's entity, so adding it too would count the weight twice.
	if (!parent_entity(se))
		inc_cpu_load(rq_of(cfs_rq), se->load.weight);
	// The task list and task_weight serve the load balancer, which moves tasks and not groups.
	if (entity_is_task(se)) {
		cfs_rq->task_weight += se->load.weight;
		list_add(&se->group_node, &cfs_rq->tasks);
	}
	cfs_rq->nr_running++;
	se->on_rq = 1;
}

void account_entity_dequeue(cfs_rq *cfs_rq, sched_entity *se)
{
	update_load_sub(&cfs_rq->load, se->load.weight);
	if (!parent_entity(se))
		dec_cpu_load(rq_of(cfs_rq), se->load.weight);
	if (entity_is_task(se)) {
		cfs_rq->task_weight -= se->load.weight;
		list_del_init(&se->group_node);
	}
	cfs_rq->nr_running--;
	se->on_rq = 0;
}

// Clears the mark upwards from the entity and stops at the first queue that points elsewhere,
// since from there on the mark belongs to another branch.
void __clear_buddies_last(sched_entity *se)
{
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);
		if (q->last != se)
			break;
		q->last = nullptr;
	}
}

void __clear_buddies_next(sched_entity *se)
{
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);
		if (q->next != se)
			break;
		q->next = nullptr;
	}
}

void clear_buddies(cfs_rq *cfs_rq, sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies_last(se);
	if (cfs_rq->next == se)
		__clear_buddies_next(se);
}

void set_last_buddy(sched_entity *se)
{
	if (task_of(se)->policy == SCHED_IDLE)
		return;
	// Marks the whole path, because the pick descends from the top queue and would miss a buddy
	// whose groups are not marked too.
	for_each_sched_entity(se)
		cfs_rq_of(se)->last = se;
}

void set_next_buddy(sched_entity *se)
{
	if (task_of(se)->policy == SCHED_IDLE)
		return;
	for_each_sched_entity(se)
		cfs_rq_of(se)->next = se;
}

// The running entity is kept out of the tree while it still counts as queued, so its vruntime can
// change without disturbing the tree's order. put_prev_entity inserts it again.
void set_next_entity(cfs_rq *cfs_rq, sched_entity *se)
{
	if (se->on_rq)
		__dequeue_entity(cfs_rq, se);
	se->exec_start = rq_of(cfs_rq)->clock;
	cfs_rq->curr = se;
	// Remembers the total at the start of this turn; the difference from it is how long the entity
	// has run since it was picked, which the tick and the high-resolution timer compare with the
	// slice.
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

sched_entity *pick_next_entity(cfs_rq *cfs_rq)
{
	sched_entity *se = __pick_next_entity(cfs_rq);
	// Both buddies are measured against the leftmost entity, not against each other, so a buddy
	// may run first just while it trails the leftmost by no more than the wake-up granularity.
	// This bounds the unfairness.
	sched_entity *left = se;
	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	// "last" wins over "next": returning to the preempted task keeps its cache warm.
	if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;
	// The mark is used up by being picked; otherwise the same buddy could be favoured again at the
	// next pick.
	clear_buddies(cfs_rq, se);
	return se;
}

void put_prev_entity(cfs_rq *cfs_rq, sched_entity *prev)
{
	if (prev->on_rq) {
		// The run time is charged before the insertion because the tree is ordered by vruntime,
		// and a later change would leave the node in the wrong place.
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, prev);
	}
	cfs_rq->curr = nullptr;
}


void check_preempt_tick(cfs_rq *cfs_rq, sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	unsigned long delta_exec = (unsigned long)(curr->sum_exec_runtime - curr->prev_sum_exec_runtime);
	// The slice is used up. Dropping the buddy marks keeps the pick that follows from handing the
	// CPU straight back to this entity as a favour.
	if (delta_exec > ideal_runtime) {
		resched_task(rq_of(cfs_rq)->curr);
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (!sched_feat(WAKEUP_PREEMPT))
		return;
	// Below the minimum granularity the entity is left alone, which limits the rate of switches
	// even when another one is far behind.
	if (delta_exec < sysctl_sched_min_granularity)
		return;
	// With more than one entity queued and the current one outside the tree, the leftmost exists.
	// The current entity also yields early if it leads that one by more than a whole slice.
	if (cfs_rq->nr_running > 1) {
		sched_entity *se = __pick_next_entity(cfs_rq);
		s64 delta = (s64)(curr->vruntime - se->vruntime);
		if (delta > (s64)ideal_runtime)
			resched_task(rq_of(cfs_rq)->curr);
	}
}

void entity_tick(cfs_rq *cfs_rq, sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	// A queued tick comes from the high-resolution timer armed for the end of the slice, so it
	// reschedules without comparing run times.
	if (queued) {
		resched_task(rq_of(cfs_rq)->curr);
		return;
	}
	if (!sched_feat(DOUBLE_TICK) && hrtimer_active(&rq_of(cfs_rq)->hrtick_timer))
		return;
	if (cfs_rq->nr_running > 1 || !sched_feat(WAKEUP_PREEMPT))
		check_preempt_tick(cfs_rq, curr);
}

void enqueue_task_fair(rq *rq, task_struct *p, int wakeup, bool)
{
	sched_entity *se = &p->se;
	int flags = 0;
	if (wakeup)
		flags |= ENQUEUE_WAKEUP;
	if (p->state == TASK_WAKING)
		flags |= ENQUEUE_MIGRATE;
	for_each_sched_entity(se) {
		// A group already queued has its ancestors queued too, so the climb can stop here.
		if (se->on_rq)
			break;
		enqueue_entity(cfs_rq_of(se), se, flags);
		// The migration flag concerns the task alone. Group entities belong to one CPU and keep an
		// absolute vruntime, so they are enqueued as plain wake-ups.
		flags = ENQUEUE_WAKEUP;
	}
	hrtick_update(rq);
}

void dequeue_task_fair(rq *rq, task_struct *p, int sleep)
{
	sched_entity *se = &p->se;
	for_each_sched_entity(se) {
		cfs_rq *q = cfs_rq_of(se);
		dequeue_entity(q, se, sleep);
		// The group still has runnable entities and has to stay queued. If it is empty, its own
		// entity is removed as a sleeper, which keeps its vruntime absolute and matches the
		// wake-up flag used when it is enqueued again.
		if (q->load.weight)
			break;
		sleep = 1;
	}
	hrtick_update(rq);
}

void yield_task_fair(rq *rq)
{
	task_struct *curr = rq->curr;
	cfs_rq *cfs_rq = task_cfs_rq(curr);
	sched_entity *se = &curr->se;
	if (cfs_rq->nr_running == 1)
		return;
	clear_buddies(cfs_rq, se);
	if (!sysctl_sched_compat_yield && curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		return;
	}
	sched_entity *rightmost = __pick_last_entity(cfs_rq);
	if (!rightmost || entity_before(rightmost, se))
		return;
	// Moves the caller just behind the last queued entity. Writing vruntime directly works because
	// the running entity is not in the tree; it finds its new place when it is put back.
	se->vruntime = rightmost->vruntime + 1;
}

// Raises the bar for preemption while the current entity has run less than the time in which a
// wake-up is to be expected, capped at the wake-up granularity. With avg_wakeup at 0.1 ms, two
// entities queued and 0.1 ms run, the result is 2 * 0.1 * 2 - 0.1 = 0.3 ms; after 0.4 ms of
// running it is 0.
u64 adaptive_gran(sched_entity *curr, sched_entity *se)
{
	u64 this_run = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;
	u64 expected_wakeup = 2 * se->avg_wakeup * cfs_rq_of(se)->nr_running;
	s64 gran = 0;
	if (this_run < expected_wakeup)
		gran = (s64)(expected_wakeup - this_run);
	return gran < (s64)sysctl_sched_wakeup_granularity ? gran : sysctl_sched_wakeup_granularity;
}

unsigned long wakeup_gran(sched_entity *curr, sched_entity *se)
{
	u64 gran = sysctl_sched_wakeup_granularity;
	if (cfs_rq_of(curr)->curr && sched_feat(ADAPTIVE_GRAN))
		gran = adaptive_gran(curr, se);
	// Turns the granularity into virtual time by the weight of the woken entity or, without the
	// feature, of the current one. Scaling by the woken one makes a heavy entity preempt sooner
	// and a light one later.
	if (sched_feat(ASYM_GRAN)) {
		if (se->load.weight != NICE_0_LOAD)
			gran = calc_delta_fair(gran, se);
	} else if (curr->load.weight != NICE_0_LOAD) {
		gran = calc_delta_fair(gran, curr);
	}
	return (unsigned long)gran;
}

int depth_se(sched_entity *se)
{
	int depth = 0;
	for_each_sched_entity(se)
		depth++;
	return depth;
}

// Walks both entities up to a common queue.
void find_matching_se(sched_entity **se, sched_entity **pse)
{
	// The vruntimes of two entities are comparable just within one queue. The deeper one is lifted
	// to the other's depth first, then both climb together until their queues match.
	int se_depth = depth_se(*se), pse_depth = depth_se(*pse);
	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while (*se && *pse && cfs_rq_of(*se) != cfs_rq_of(*pse)) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
	}
}

// Decides whether the woken task p takes the CPU from the current one. The tests run from the
// cheap and certain (real-time priority, class, policy) to the heuristics, and the vruntime
// comparison comes last. The current entity is charged first, so that comparison sees its
// up-to-date vruntime.
void check_preempt_wakeup(rq *rq, task_struct *p, int wake_flags)
{
	task_struct *curr = rq->curr;
	sched_entity *se = &curr->se, *pse = &p->se;
	cfs_rq *cfs_rq = task_cfs_rq(curr);
	int sync = wake_flags & WF_SYNC;
	bool scale = cfs_rq->nr_running >= sched_nr_latency;

	update_curr(cfs_rq);
	if (rt_prio(p->prio)) {
		resched_task(curr);
		return;
	}
	if (p->sched_class != &fair_sched_class || se == pse)
		return;
	// Has to come before find_matching_se, which may lift pse to a group, while set_next_buddy
	// needs a task's entity.
	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WF_FORK))
		set_next_buddy(pse);
	// Batch and idle tasks never preempt on wake-up.
	if (test_tsk_need_resched(curr) || p->policy != SCHED_NORMAL)
		return;
	if (curr->policy == SCHED_IDLE) {
		resched_task(curr);
		return;
	}
	if ((sched_feat(WAKEUP_SYNC) && sync) ||
	    (sched_feat(WAKEUP_OVERLAP) && se->avg_overlap < sysctl_sched_migration_cost &&
	     pse->avg_overlap < sysctl_sched_migration_cost)) {
		resched_task(curr);
		return;
	}
	if (sched_feat(WAKEUP_RUNNING) && pse->avg_running < se->avg_running) {
		set_next_buddy(pse);
		resched_task(curr);
		return;
	}
	if (!sched_feat(WAKEUP_PREEMPT))
		return;
	find_matching_se(&se, &pse);
	BUG_ON(!pse || !se);
	if (wakeup_preempt_entity(se, pse) == 1) {
		resched_task(curr);
		if (!se->on_rq || curr == rq->idle)
			return;
		// The preempted task is remembered so that it can resume on a warm cache. If
		// find_matching_se lifted se to a group, it is no task and must not reach set_last_buddy,
		// which reads the policy through task_of.
		if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
			set_last_buddy(se);
	}
}

// Descends from the CPU's top queue, picking an entity at each level until one is a task. Each
// picked entity becomes its queue's current one, so the path stays marked and put_prev_task_fair
// can undo it from the bottom up. A queued group has something runnable in it, so just the top
// queue is tested for being empty.
task_struct *pick_next_task_fair(rq *rq)
{
	cfs_rq *cfs_rq = &rq->cfs;
	if (!cfs_rq->nr_running)
		return nullptr;
	sched_entity *se;
	do {
		se = pick_next_entity(cfs_rq);
		set_next_entity(cfs_rq, se);
		cfs_rq = group_cfs_rq(se);
	} while (cfs_rq);
	task_struct *p = task_of(se);
	hrtick_start_fair(rq, p);
	return p;
}

void put_prev_task_fair(rq *, task_struct *prev)
{
	sched_entity *se = &prev->se;
	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

// The balancer walks a queue's tasks, newest first; the cursor survives pulling the task
// it just returned.
task_struct *__load_balance_iterator(cfs_rq *cfs_rq, list_head *next)
{
	if (next == &cfs_rq->tasks)
		return nullptr;
	sched_entity *se = list_entry(next, sched_entity, group_node);
	cfs_rq->balance_iterator = next->next;
	return task_of(se);
}

task_struct *load_balance_start_fair(cfs_rq *cfs_rq) { return __load_balance_iterator(cfs_rq, cfs_rq->tasks.next); }
task_struct *load_balance_next_fair(cfs_rq *cfs_rq) { return __load_balance_iterator(cfs_rq, cfs_rq->balance_iterator); }

// Pulls tasks of one queue while at least half a task's weight of max_load_move remains.
unsigned long balance_tasks(rq *this_rq, int this_cpu, rq *busiest, unsigned long max_load_move, sched_domain *sd,
			    int idle, int *all_pinned, int *this_best_prio, cfs_rq *busy_cfs_rq)
{
	int loops = 0, pinned = 0;
	long rem_load_move = (long)max_load_move;
	if (max_load_move == 0)
		goto out;
	pinned = 1;
	for (task_struct *p = load_balance_start_fair(busy_cfs_rq); p && loops++ <= (int)sysctl_sched_nr_migrate;
	     p = load_balance_next_fair(busy_cfs_rq)) {
		// Accepting a task of up to twice the remainder allows an overshoot but keeps the result
		// nearer the target than stopping would. With 512 left, a task of weight 1024 is still
		// moved; one of 1026 is not.
		if ((long)(p->se.load.weight >> 1) > rem_load_move ||
		    !can_migrate_task(p, busiest, this_cpu, sd, idle, &pinned))
			continue;
		pull_task(busiest, p, this_rq, this_cpu);
		rem_load_move -= (long)p->se.load.weight;
		if (rem_load_move <= 0)
			break;
		if (p->prio < *this_best_prio)
			*this_best_prio = p->prio;
	}
out:
	*all_pinned = pinned;
	// The remainder can be negative after an overshoot, so the result may exceed the request:
	// asked for 512 and moving one task of 1024, it returns 1024.
	return max_load_move - rem_load_move;
}

// Group by group: each queue's share of the load to move is scaled by how much of the CPU's
// load its group carries there.
unsigned long load_balance_fair(rq *this_rq, int this_cpu, rq *busiest, unsigned long max_load_move,
				sched_domain *sd, int idle, int *all_pinned, int *this_best_prio)
{
	long rem_load_move = (long)max_load_move;
	int busiest_cpu = busiest->cpu;
	rcu_read_lock();
	// Fills in h_load, the part of the CPU's load that each group's queue there accounts for; it
	// has to run before the loop reads it.
	walk_tg_tree(tg_load_down, tg_nop, (void *)(long)busiest_cpu);
	for (struct task_group *tg : list_entries(&task_groups, &task_group::list)) {
		cfs_rq *busiest_cfs_rq = tg->cfs_rq[busiest_cpu];
		unsigned long busiest_h_load = busiest_cfs_rq->h_load;
		unsigned long busiest_weight = busiest_cfs_rq->load.weight;
		if (!busiest_cfs_rq->task_weight)
			continue;
		// Converts the remaining CPU load into the queue's own weight units, and the line after
		// the pull converts back; the + 1 avoids a division by zero. With 256 to move, a queue
		// weight of 2048 and an h_load of 512, the request is 256 * 2048 / 513 = 1022. Moving a
		// task of 1024 then counts as 1024 * 512 / 2049 = 255.
		u64 rem_load = (u64)rem_load_move * busiest_weight / ((u64)busiest_h_load + 1);
		u64 moved_load = balance_tasks(this_rq, this_cpu, busiest, (unsigned long)rem_load, sd, idle,
					       all_pinned, this_best_prio, busiest_cfs_rq);
		if (!moved_load)
			continue;
		moved_load = moved_load * busiest_h_load / ((u64)busiest_weight + 1);
		rem_load_move -= (long)moved_load;
		if (rem_load_move < 0)
			break;
	}
	rcu_read_unlock();
	return max_load_move - rem_load_move;
}

// The first task of any queue that may come here, for the migration thread's active balance.
int move_one_task_fair(rq *this_rq, int this_cpu, rq *busiest, sched_domain *sd, int idle)
{
	for (cfs_rq *busy_cfs_rq : list_entries(&busiest->leaf_cfs_rq_list, &cfs_rq::leaf_cfs_rq_list)) {
		int pinned = 0;
		for (task_struct *p = load_balance_start_fair(busy_cfs_rq); p; p = load_balance_next_fair(busy_cfs_rq)) {
			if (!can_migrate_task(p, busiest, this_cpu, sd, idle, &pinned))
				continue;
			pull_task(busiest, p, this_rq, this_cpu);
			return 1;
		}
	}
	return 0;
}

// The vruntime of a task about to wake is made relative to its old queue before a CPU is chosen.
void task_waking_fair(rq *, task_struct *p)
{
	sched_entity *se = &p->se;
	se->vruntime -= cfs_rq_of(se)->min_vruntime;
}

void rq_online_fair(rq *) { update_sysctl(); }
void rq_offline_fair(rq *) { update_sysctl(); }

// Takes the running task's whole path out of the trees and makes it current, for a task that is
// already running and did not come through the pick.
void set_curr_task_fair(rq *rq)
{
	sched_entity *se = &rq->curr->se;
	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se);
}

void task_tick_fair(rq *, task_struct *curr, int queued)
{
	sched_entity *se = &curr->se;
	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
}

// Places a new task by its parent's queue, with interrupts off and the run queue locked. The child
// starts from the parent's vruntime, and place_entity may push it later but not earlier.
void task_fork_fair(task_struct *p)
{
	int this_cpu = smp_processor_id();
	rq *rq = this_rq();
	sched_entity *se = &p->se;
	unsigned long flags;

	spin_lock_irqsave(&rq->lock, flags);
	update_rq_clock(rq);
	if (task_cpu(p) != this_cpu)
		__set_task_cpu(p, this_cpu);

	cfs_rq *cfs_rq = task_cfs_rq(current);
	sched_entity *curr = cfs_rq->curr;
	update_curr(cfs_rq);
	if (curr)
		se->vruntime = curr->vruntime;
	place_entity(cfs_rq, se, 1);
	// The child is to run first but is due later, so the two swap their vruntimes instead of the
	// child gaining time. The parent is the running entity and not in the tree, so its key may
	// change here.
	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_task(rq->curr);
	}
	// Left relative, as the task may be enqueued on another CPU whose minimum differs;
	// enqueue_entity adds that queue's min_vruntime back.
	se->vruntime -= cfs_rq->min_vruntime;
	spin_unlock_irqrestore(&rq->lock, flags);
}

// The slice in timer ticks: 5 ms at HZ = 1000 gives 5. It is 0 when the CPU has no fair load,
// where there is nothing to share out.
unsigned int get_rr_interval_fair(rq *rq, task_struct *task)
{
	sched_entity *se = &task->se;
	if (!rq->cfs.load.weight)
		return 0;
	return (unsigned int)(sched_slice(&rq->cfs, se) / (NSEC_PER_SEC / HZ));
}

void moved_group_fair(task_struct *p, int on_rq)
{
	cfs_rq *cfs_rq = task_cfs_rq(p);
	update_curr(cfs_rq);
	// The old vruntime was measured against another group's queue. A task that is not queued is
	// placed like a new one.
	if (!on_rq)
		place_entity(cfs_rq, &p->se, 1);
}

// How much cpu's top-level load changes when wl is added to the group's queue there and wg to
// the group's total weight.
long effective_load(struct task_group *tg, int cpu, long wl, long wg)
{
	if (tg == &init_task_group)
		return wl;
	if (!wl && sched_feat(ASYM_EFF_LOAD))
		return 0;
	sched_entity *se = tg->se[cpu];
	for_each_sched_entity(se) {
		cfs_rq *q = group_cfs_rq(se);
		long w = (long)q->load.weight;
		long S = (long)q->tg->shares;
		long s = (long)q->shares;
		long rw = (long)q->rq_weight;
		// b / s stands for the group's total weight with wg added and a / S for the queue's weight
		// with wl added, so the quotient is the new share of the group's entity less the old one.
		// With S = 1024, s = 512, w = rw = 1024 and wl = wg = 1024, b is 1572864, a is 2097152 and
		// wl becomes 170.
		long b = S * rw + s * (wg + w - rw);
		long a = S * (wl + w);
		wl = s * (a - b);
		if (b)
			wl /= b;
		// One level up, what changes is the weight of this group's entity, now in wl; no further
		// weight is added to the parent group's total.
		wg = 0;
	}
	return wl;
}

// Tells whether the waking CPU may take the task rather than its previous one. It compares the two
// loads as they would be with the task added, and the waking CPU may be heavier by half of the
// domain's imbalance margin: with imbalance_pct at 125 it may reach 112% of the other.
bool wake_affine(sched_domain *sd, task_struct *p, int sync)
{
	task_struct *curr = current;
	int this_cpu = smp_processor_id();
	int prev_cpu = task_cpu(p);
	int idx = sd->wake_idx;
	unsigned long load = source_load(prev_cpu, idx);
	unsigned long this_load = target_load(this_cpu, idx);

	// The overlap averages can overrule the caller's hint: long overlaps suggest that the waker
	// will not sleep soon, short ones on both sides that it will.
	if (sync && sched_feat(SYNC_LESS) &&
	    (curr->se.avg_overlap > sysctl_sched_migration_cost || p->se.avg_overlap > sysctl_sched_migration_cost))
		sync = 0;
	else if (!sync && sched_feat(SYNC_MORE) && curr->se.avg_overlap < sysctl_sched_migration_cost &&
		 p->se.avg_overlap < sysctl_sched_migration_cost)
		sync = 1;

	// On a synchronous wake-up the waker is about to sleep, so its weight is taken out before the
	// comparison.
	if (sync) {
		struct task_group *tg = task_group_of(curr);
		long weight = (long)curr->se.load.weight;
		this_load += effective_load(tg, this_cpu, -weight, -weight);
		load += effective_load(tg, prev_cpu, 0, -weight);
	}

	struct task_group *tg = task_group_of(p);
	long weight = (long)p->se.load.weight;
	bool balanced = !this_load ||
			100 * ((long)this_load + effective_load(tg, this_cpu, weight, weight)) <=
				(long)(100 + (sd->imbalance_pct - 100) / 2) * ((long)load + effective_load(tg, prev_cpu, 0, weight));

	if (sync && balanced)
		return true;
	unsigned long tl_per_task = cpu_avg_load_per_task(this_cpu);
	// Even when not balanced, the move is allowed if the waking CPU is no busier and both loads
	// together do not exceed one average task.
	return balanced || (this_load <= load && this_load + target_load(prev_cpu, idx) <= tl_per_task);
}

// Returns the group with the lowest load relative to its power, or null to stay local. The local
// group is read with source_load and the others with target_load. A remote group has to win by a
// margin: with imbalance_pct at 125 and a remote load of 100, the local load must reach 112.
sched_group *find_idlest_group(sched_domain *sd, task_struct *p, int this_cpu, int load_idx)
{
	sched_group *idlest = nullptr, *this_group = nullptr, *group = sd->groups;
	unsigned long min_load = ~0UL, this_load = 0;
	unsigned int imbalance = 100 + (sd->imbalance_pct - 100) / 2;
	if (!group)
		return nullptr;
	do {
		if (!cpumask_intersects(&group->cpumask, &p->cpus_allowed))
			continue;
		bool local = cpumask_test_cpu(this_cpu, &group->cpumask);
		unsigned long avg_load = 0;
		for (int i = cpumask_first(&group->cpumask); i < nr_cpu_ids; i = cpumask_next(i, &group->cpumask))
			avg_load += local ? source_load(i, load_idx) : target_load(i, load_idx);
		// Scaling by power makes groups of different strength comparable. A power of 0 is replaced
		// by one full CPU to avoid the division by zero.
		unsigned int power = group->cpu_power ? group->cpu_power : NICE_0_LOAD;
		avg_load = (unsigned long)((u64)avg_load * NICE_0_LOAD / power);
		if (local) {
			this_load = avg_load;
			this_group = group;
		} else if (avg_load < min_load) {
			min_load = avg_load;
			idlest = group;
		}
	} while (group = group->next, group && group != sd->groups);
	(void)this_group;
	if (!idlest || 100 * (u64)this_load < (u64)imbalance * min_load)
		return nullptr;
	return idlest;
}

int find_idlest_cpu(sched_group *group, task_struct *p, int this_cpu)
{
	unsigned long min_load = ~0UL;
	int idlest = -1;
	for (int i = cpumask_first(&group->cpumask); i < nr_cpu_ids; i = cpumask_next(i, &group->cpumask)) {
		if (!cpumask_test_cpu(i, &p->cpus_allowed))
			continue;
		unsigned long load = weighted_cpuload(i);
		// On a tie this_cpu wins, which avoids a needless move. If the group has no allowed CPU,
		// the result stays -1 and the caller has to test for it.
		if (load < min_load || (load == min_load && i == this_cpu)) {
			min_load = load;
			idlest = i;
		}
	}
	return idlest;
}

// Looks for an idle CPU that shares the package's resources with the target, starting at the
// lowest level. If there is none, the target is returned unchanged, busy or not.
int select_idle_sibling(task_struct *p, int target)
{
	int cpu = smp_processor_id();
	int prev_cpu = task_cpu(p);
	if (target == cpu && idle_cpu(cpu))
		return cpu;
	if (target == prev_cpu && idle_cpu(prev_cpu))
		return prev_cpu;
	for (sched_domain *sd = cpu_rq(target)->sd; sd && (sd->flags & SD_SHARE_PKG_RESOURCES); sd = sd->parent) {
		for (int i = cpumask_first(&sd->span); i < nr_cpu_ids; i = cpumask_next(i, &sd->span)) {
			if (cpumask_test_cpu(i, &p->cpus_allowed) && idle_cpu(i)) {
				target = i;
				break;
			}
		}
		// Wider levels than the one holding both the waking and the previous CPU are not searched.
		if (cpumask_test_cpu(cpu, &sd->span) && cpumask_test_cpu(prev_cpu, &sd->span))
			break;
	}
	return target;
}

}  // namespace

extern "C" {

// Arms the high-resolution tick at the end of p's slice when others share its queue.
void hrtick_start_fair(rq *rq, task_struct *p)
{
	sched_entity *se = &p->se;
	cfs_rq *cfs_rq = cfs_rq_of(se);
	WARN_ON(task_rq(p) != rq);
	if (!hrtick_enabled(rq) || cfs_rq->nr_running <= 1)
		return;
	u64 slice = sched_slice(cfs_rq, se);
	u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
	s64 delta = (s64)(slice - ran);
	if (delta < 0) {
		if (rq->curr == p)
			resched_task(p);
		return;
	}
	// A task not yet running gets at least 10 us, so the timer does not fire at once.
	if (rq->curr != p && delta < 10000)
		delta = 10000;
	hrtick_start(rq, (u64)delta);
}

// After a queue change: re-arm for the running fair task while its queue is short.
void hrtick_update(rq *rq)
{
	task_struct *curr = rq->curr;
	if (curr->sched_class != &fair_sched_class)
		return;
	// With more entities queued the slices are near the minimum granularity, and re-arming the
	// timer at each queue change is left out.
	if (cfs_rq_of(&curr->se)->nr_running < sched_nr_latency)
		hrtick_start_fair(rq, curr);
}

// delta * weight / lw->weight by the cached inverse; saturates at 0x7fffffff.
unsigned long calc_delta_mine(unsigned long delta_exec, unsigned long weight, load_weight *lw)
{
	constexpr u64 limit = 0x7fffffffULL;
	// The inverse, about 2^32 / weight, is cached, with 0 meaning that it has to be computed, so
	// whoever changes the weight must reset it. The + 1 in the divisor allows for a weight of 0.
	if (!lw->inv_weight)
		lw->inv_weight = (unsigned long)(1 + (0xffffffffULL - lw->weight / 2) / ((u64)lw->weight + 1));
	u64 tmp = (u64)delta_exec * weight;
	if (tmp >= (1ULL << 32)) {
		// The intermediate product can exceed 64 bits; such a result is far above the limit.
		u64 prod;
		if (__builtin_mul_overflow(srr(tmp, 16), (u64)lw->inv_weight, &prod) || prod > ~0ULL - (1ULL << 15))
			return limit;
		tmp = srr(prod, 16);
	} else {
		// The product is below 2^32 and the inverse at most 2^32, so the multiplication fits in 64
		// bits. In the other branch the shift by 32 is split into two of 16 to make room.
		tmp = srr(tmp * lw->inv_weight, 32);
	}
	return (unsigned long)(tmp < limit ? tmp : limit);
}

// Converts real into virtual time: an entity of twice NICE_0_LOAD ages about half as fast and so
// gets about twice the CPU. At NICE_0_LOAD the two are equal and the arithmetic is skipped.
u64 calc_delta_fair(u64 delta, sched_entity *se)
{
	if (se->load.weight != NICE_0_LOAD)
		delta = calc_delta_mine((unsigned long)delta, NICE_0_LOAD, &se->load);
	return delta;
}

u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se)
{
	// An entity not yet queued is counted as if it were, so that the slice is the one it will get.
	u64 slice = __sched_period(cfs_rq->nr_running + !se->on_rq);
	for_each_sched_entity(se) {
		struct cfs_rq *q = cfs_rq_of(se);
		load_weight *load = &q->load;
		load_weight lw;
		// The entity's weight is added in a local copy, leaving the queue's real load untouched.
		if (!se->on_rq) {
			lw = q->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		// Multiplies the slice by the entity's share at each level. In a 5 ms period, a task with
		// half of a group that has half of the CPU gets about 1.25 ms.
		slice = calc_delta_mine((unsigned long)slice, se->load.weight, load);
	}
	return slice;
}

// Charges the running entity for the time since the last charge. The run queue's clock must be
// fresh, as the time is read from it. Callers run this before reading or changing vruntimes,
// weights or min_vruntime, so that the elapsed time is accounted under the old state.
void update_curr(cfs_rq *cfs_rq)
{
	sched_entity *curr = cfs_rq->curr;
	u64 now = rq_of(cfs_rq)->clock;
	if (!curr)
		return;
	unsigned long delta_exec = (unsigned long)(now - curr->exec_start);
	if (!delta_exec)
		return;
	curr->sum_exec_runtime += delta_exec;
	if (entity_is_task(curr))
		account_group_exec_runtime(task_of(curr), delta_exec);
	curr->vruntime += calc_delta_fair(delta_exec, curr);
	if (entity_is_task(curr))
		trace_sched_stat_runtime(task_of(curr), delta_exec, curr->vruntime);
	update_min_vruntime(cfs_rq);
	// Starts the next interval; without it the same time would be charged again.
	curr->exec_start = now;
}

void place_entity(cfs_rq *cfs_rq, sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;
	// A new entity starts one virtual slice late, so forking cannot take over the CPU.
	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	// A sleeper gets a credit of up to one latency period, so it runs soon after waking. With the
	// gentle variant and a latency of 5 ms, the credit for an entity at NICE_0_LOAD is 2.5 ms.
	if (!initial && sched_feat(FAIR_SLEEPERS)) {
		u64 thresh = sysctl_sched_latency;
		if (sched_feat(NORMALIZED_SLEEPER) && (!entity_is_task(se) || task_of(se)->policy != SCHED_IDLE))
			thresh = calc_delta_fair(thresh, se);
		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	// The maximum keeps an entity from gaining by a short sleep: if its own vruntime is already
	// later than the placement, it stays.
	se->vruntime = max_vruntime(se->vruntime, vruntime);
}

void enqueue_entity(cfs_rq *cfs_rq, sched_entity *se, int flags)
{
	// Must precede update_curr, which may advance min_vruntime: the relative value is to be added
	// to the minimum as it stands on entry. A plain wake-up has an absolute vruntime and is left
	// alone.
	if (!(flags & ENQUEUE_WAKEUP) || (flags & ENQUEUE_MIGRATE))
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	account_entity_enqueue(cfs_rq, se);
	if (flags & ENQUEUE_WAKEUP)
		place_entity(cfs_rq, se, 0);
	// The running entity stays out of the tree even when it is queued again; put_prev_entity
	// inserts it later.
	if (se != cfs_rq->curr)
		__enqueue_entity(cfs_rq, se);
}

void dequeue_entity(cfs_rq *cfs_rq, sched_entity *se, int sleep)
{
	update_curr(cfs_rq);
	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	account_entity_dequeue(cfs_rq, se);
	update_min_vruntime(cfs_rq);
	// An entity that leaves without sleeping may go to another queue, so its vruntime is made
	// relative, after the minimum has been brought up to date. A sleeper keeps the absolute value,
	// against which place_entity limits its credit.
	if (!sleep)
		se->vruntime -= cfs_rq->min_vruntime;
}

// -1: se is not ahead of curr; 1: it is ahead by more than the granularity; 0: in between.
int wakeup_preempt_entity(sched_entity *curr, sched_entity *se)
{
	s64 vdiff = (s64)(curr->vruntime - se->vruntime);
	if (vdiff <= 0)
		return -1;
	s64 gran = (s64)wakeup_gran(curr, se);
	return vdiff > gran ? 1 : 0;
}

// The latency tunables scale with the number of CPUs, up to eight.
void update_sysctl(void)
{
	unsigned int cpus = num_online_cpus();
	if (cpus > 8)
		cpus = 8;
	if (cpus < 1)
		cpus = 1;
	unsigned int factor = 1;
	// The factor is 1 plus the base-2 logarithm, rounded down: 1 CPU gives 1, 4 give 3, 6 also 3
	// and 8 give 4, so the latency on 8 CPUs is 20 ms.
	for (unsigned int n = cpus; n > 1; n >>= 1)
		factor++;
	sysctl_sched_latency = factor * normalized_sysctl_sched_latency;
	sysctl_sched_min_granularity = factor * normalized_sysctl_sched_min_granularity;
	sysctl_sched_wakeup_granularity = factor * normalized_sysctl_sched_wakeup_granularity;
	sysctl_sched_shares_ratelimit = factor * normalized_sysctl_sched_shares_ratelimit;
}

void init_cfs_rq(cfs_rq *cfs_rq, rq *rq)
{
	cfs_rq->tasks_timeline = RB_ROOT;
	cfs_rq->rb_leftmost = nullptr;
	INIT_LIST_HEAD(&cfs_rq->tasks);
	cfs_rq->rq = rq;
	// Starts about a million nanoseconds before the 64-bit wrap, so the counter wraps early in the
	// queue's life. The comparisons must therefore go through signed differences.
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	cfs_rq->tg = &init_task_group;
	cfs_rq->curr = cfs_rq->next = cfs_rq->last = nullptr;
	cfs_rq->nr_running = 0;
	cfs_rq->load.weight = 0;
	cfs_rq->load.inv_weight = 0;
	cfs_rq->task_weight = 0;
}

void switched_to_fair(rq *rq, task_struct *p, int running)
{
	if (running)
		resched_task(rq->curr);
	else
		check_preempt_curr(rq, p, 0);
}

void prio_changed_fair(rq *rq, task_struct *p, int oldprio, int running)
{
	if (running) {
		// A larger number is a lower priority, so the running task gives way just when it has
		// dropped. A task that is not running is checked against the current one instead.
		if (p->prio > oldprio)
			resched_task(rq->curr);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

// Chooses the CPU in two ways: if a domain allows affine wake-ups and holds both the waking and
// the previous CPU, one of these or an idle neighbour is taken; otherwise the search descends from
// the widest suitable domain to the least loaded CPU. It is entered with rq->lock held.
int select_task_rq_fair(rq *rq, task_struct *p, int sd_flag, int wake_flags)
{
	int cpu = smp_processor_id();
	int prev_cpu = task_cpu(p);
	int new_cpu = cpu;
	int want_affine = 0, want_sd = 1;
	int sync = wake_flags & WF_SYNC;
	sched_domain *sd = nullptr, *affine_sd = nullptr;

	if (sd_flag & SD_BALANCE_WAKE) {
		if (sched_feat(AFFINE_WAKEUPS) && cpumask_test_cpu(cpu, &p->cpus_allowed))
			want_affine = 1;
		new_cpu = prev_cpu;
	}

	for (sched_domain *tmp = cpu_rq(cpu)->sd; tmp; tmp = tmp->parent) {
		if (!(tmp->flags & SD_LOAD_BALANCE))
			continue;
		if (tmp->flags & (SD_POWERSAVINGS_BALANCE | SD_PREFER_LOCAL)) {
			unsigned long power = 0, nr_running = 0;
			for (int i = cpumask_first(&tmp->span); i < nr_cpu_ids; i = cpumask_next(i, &tmp->span)) {
				power += power_of(i);
				nr_running += cpu_rq(i)->cfs.nr_running;
			}
			// Power is rounded to whole CPUs. With fewer running tasks than that, the domain has
			// room and no wider level is searched. For power savings the task count is halved
			// first, so tasks stay together until there are about two per CPU.
			unsigned long capacity = (power + NICE_0_LOAD / 2) / NICE_0_LOAD;
			if (tmp->flags & SD_POWERSAVINGS_BALANCE)
				nr_running /= 2;
			if (nr_running < capacity)
				want_sd = 0;
		}
		// The climb goes upwards and the flag is cleared on a match, so this is the smallest such
		// domain.
		if (want_affine && (tmp->flags & SD_WAKE_AFFINE) && cpumask_test_cpu(prev_cpu, &tmp->span)) {
			affine_sd = tmp;
			want_affine = 0;
		}
		if (!want_sd && !want_affine)
			break;
		if (!(tmp->flags & sd_flag))
			continue;
		if (want_sd)
			sd = tmp;
	}

	if (sched_feat(LB_SHARES_UPDATE)) {
		sched_domain *tmp = sd;
		if (affine_sd && (!tmp || cpumask_weight(&affine_sd->span) > cpumask_weight(&sd->span)))
			tmp = affine_sd;
		if (tmp) {
			// The lock is dropped around the update and taken again, so what it protects may have
			// changed afterwards.
			spin_unlock(&rq->lock);
			update_shares(tmp);
			spin_lock(&rq->lock);
		}
	}

	if (affine_sd) {
		if (cpu == prev_cpu || wake_affine(affine_sd, p, sync))
			return select_idle_sibling(p, cpu);
		return select_idle_sibling(p, prev_cpu);
	}

	while (sd) {
		if (!(sd->flags & sd_flag)) {
			sd = sd->child;
			continue;
		}
		int load_idx = (sd_flag & SD_BALANCE_WAKE) ? sd->wake_idx : sd->forkexec_idx;
		sched_group *group = find_idlest_group(sd, p, cpu, load_idx);
		if (!group) {
			sd = sd->child;
			continue;
		}
		int best = find_idlest_cpu(group, p, cpu);
		if (best == -1 || best == cpu) {
			sd = sd->child;
			continue;
		}
		cpu = new_cpu = best;
		unsigned int weight = cpumask_weight(&sd->span);
		sd = nullptr;
		// Continues from the chosen CPU's own domains, at the widest suitable level with fewer
		// CPUs than the one just searched. The span shrinks each time, which ends the loop.
		for (sched_domain *tmp = cpu_rq(cpu)->sd; tmp; tmp = tmp->parent) {
			if (cpumask_weight(&tmp->span) >= weight)
				break;
			if (tmp->flags & sd_flag)
				sd = tmp;
		}
	}
	return new_cpu;
}

}  // extern "C"

extern "C" const sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.select_task_rq = select_task_rq_fair,
	.load_balance = load_balance_fair,
	.move_one_task = move_one_task_fair,
	.pre_schedule = nullptr,
	.post_schedule = nullptr,
	.task_waking = task_waking_fair,
	.task_woken = nullptr,
	.set_cpus_allowed = nullptr,
	.rq_online = rq_online_fair,
	.rq_offline = rq_offline_fair,
	.set_curr_task = set_curr_task_fair,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.switched_from = nullptr,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.moved_group = moved_group_fair,
};
