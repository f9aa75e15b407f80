// The block completion softirq: requests completed from interrupts finish later in softirq
// context, preferably on a CPU sharing cache with the one that submitted them.
#include <quorv/blkdev.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <asm/irqflags.h>
#include <asm/smp.h>

namespace {

// Passes finished requests from interrupt context to their queue's softirq_done_fn through one
// list per CPU. A completion claims the request, picks a CPU and links the request there, directly
// or by a cross-CPU call; the softirq on that CPU then drains the list. Queuing and draining touch
// a list only with interrupts off, and blk_softirq_init must have run before the first completion.
DEFINE_PER_CPU(list_head, blk_cpu_done);

void blk_done_softirq(softirq_action *)
{
	list_head local_list;
	local_irq_disable();
	list_head *cpu_list = &__get_cpu_var(blk_cpu_done);
	INIT_LIST_HEAD(&local_list);
	// Taking the whole list keeps interrupts off only briefly and leaves the CPU's list empty, so
	// the next request queued raises the softirq again.
	list_splice_init(cpu_list, &local_list);
	local_irq_enable();
	while (!list_empty(&local_list)) {
		request *rq = list_entry(local_list.next, request, csd.list);
		list_del_init(&rq->csd.list);
		rq->q->softirq_done_fn(rq);
	}
}

// Queues the request on this CPU's list; the softirq is raised when the list was empty.
void queue_on_this_cpu(request *rq)
{
	list_head *list = &__get_cpu_var(blk_cpu_done);
	list_add_tail(&rq->csd.list, list);
	// With A waiting, adding B leaves next at A and raises nothing, since the raise for A covers
	// both.
	if (list->next == &rq->csd.list)
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
}

void trigger_softirq(void *data)
{
	unsigned long flags;
	local_irq_save(flags);
	queue_on_this_cpu((request *)data);
	local_irq_restore(flags);
}

// Returns 1 when the CPU is offline, which tells the caller to queue locally; 0 means the request
// was handed over.
int raise_blk_irq(int cpu, request *rq)
{
	if (cpu_online((unsigned int)cpu)) {
		call_single_data *data = &rq->csd;
		data->func = trigger_softirq;
		data->info = rq;
		data->flags = 0;
		__smp_call_function_single(cpu, data, 0);
		return 0;
	}
	return 1;
}

// Appends a dead CPU's list to this one's, so its requests still finish: [A] and [B, C] become [A,
// B, C].
int blk_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	if (action == CPU_DEAD || action == (CPU_DEAD | CPU_TASKS_FROZEN)) {
		int cpu = (int)(unsigned long)hcpu;
		local_irq_disable();
		list_head *dead = &per_cpu(blk_cpu_done, cpu);
		list_head *mine = &__get_cpu_var(blk_cpu_done);
		if (!list_empty(dead)) {
			list_head *first = dead->next, *last = dead->prev;
			first->prev = mine->prev;
			mine->prev->next = first;
			last->next = mine;
			mine->prev = last;
			INIT_LIST_HEAD(dead);
		}
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
		local_irq_enable();
	}
	return NOTIFY_OK;
}

notifier_block blk_cpu_notifier = {blk_cpu_notify, nullptr, 0};

}  // namespace

extern "C" {

void __blk_complete_request(request *req)
{
	request_queue *q = req->q;
	BUG_ON(!q->softirq_done_fn);
	unsigned long flags;
	local_irq_save(flags);
	int cpu = smp_processor_id();
	// If CPUs 4 to 7 form the group and this is CPU 6, a submitter on 4 equals group_cpu and the
	// request finishes here, while one on 5 gets a cross-CPU call.
	int group_cpu = (int)cpumask_first(cpu_coregroup_mask(cpu));
	int ccpu = (queue_flag_is_set(q, QF_COMPLETE_ON_SUBMITTER) && req->cpu != -1) ? req->cpu : cpu;
	if (ccpu == cpu || ccpu == group_cpu || raise_blk_irq(ccpu, req))
		queue_on_this_cpu(req);
	local_irq_restore(flags);
}

void blk_complete_request(request *req)
{
	// A bit that was already set means another completion or the timeout code owns the request.
	if (__atomic_fetch_or(&req->atomic_flags, 1UL << REQ_ATOM_COMPLETE, __ATOMIC_SEQ_CST) &
	    (1UL << REQ_ATOM_COMPLETE))
		return;
	__blk_complete_request(req);
}
EXPORT_SYMBOL(blk_complete_request);

int __init blk_softirq_init(void)
{
	int i;
	// Covers possible CPUs, not just online ones, so a CPU brought up later finds a usable list.
	for_each_possible_cpu(i)
		INIT_LIST_HEAD(&per_cpu(blk_cpu_done, i));
	open_softirq(BLOCK_SOFTIRQ, blk_done_softirq);
	register_cpu_notifier(&blk_cpu_notifier);
	return 0;
}
}
