// Budgeted completion polling: drivers reap completions in batches from a softirq instead of
// taking one interrupt per completion.
#include <quorv/blkdev.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/delay.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jiffies.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <asm/irqflags.h>

extern "C" {
// Keeps a list of pollable instances per CPU and drains it in a softirq under a shared budget.
// IOPOLL_F_SCHED marks an instance as taken: completion clears it, and disabling means taking the
// bit and keeping it. blk_iopoll_init leaves it set, so a new instance must go through
// blk_iopoll_enable first. List changes are made with local interrupts off.
int blk_iopoll_enabled = 1;
EXPORT_SYMBOL(blk_iopoll_enabled);
}

namespace {

constexpr int blk_iopoll_budget = 256;

DEFINE_PER_CPU(list_head, blk_cpu_iopoll);

void blk_iopoll_softirq(softirq_action *)
{
	list_head *list = &__get_cpu_var(blk_cpu_iopoll);
	int budget = blk_iopoll_budget;
	unsigned long start_time = jiffies;
	bool rearm = false;
	local_irq_disable();
	while (!list_empty(list)) {
		// Stops when the tick changes or 256 completions are used up: with a weight of 64, four
		// full polls bring the budget to 0. The check precedes the poll, so the last one may
		// overshoot.
		if (budget <= 0 || time_after(jiffies, start_time)) {
			rearm = true;
			break;
		}
		local_irq_enable();
		blk_iopoll *iop = list_entry(list->next, blk_iopoll, list);
		int work = 0;
		if (test_bit(IOPOLL_F_SCHED, &iop->state))
			work = iop->poll(iop, iop->weight);
		budget -= work;
		local_irq_disable();
		// A poll that used its whole weight must leave the instance queued, because it is moved or
		// completed here. One that did less completes itself, or it stays at the head and is
		// polled again.
		if (work >= iop->weight) {
			if (test_bit(IOPOLL_F_DISABLE, &iop->state))
				__blk_iopoll_complete(iop);
			else
				list_move_tail(&iop->list, list);
		}
	}
	if (rearm)
		__raise_softirq_irqoff(BLOCK_IOPOLL_SOFTIRQ);
	local_irq_enable();
}

int blk_iopoll_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	if (action == CPU_DEAD || action == (CPU_DEAD | CPU_TASKS_FROZEN)) {
		int cpu = (int)(unsigned long)hcpu;
		local_irq_disable();
		list_head *dead = &per_cpu(blk_cpu_iopoll, cpu);
		list_head *mine = &__get_cpu_var(blk_cpu_iopoll);
		// The dead CPU no longer runs its softirq, so its instances would wait forever without
		// this move.
		while (!list_empty(dead))
			list_move_tail(dead->next, mine);
		__raise_softirq_irqoff(BLOCK_IOPOLL_SOFTIRQ);
		local_irq_enable();
	}
	return NOTIFY_OK;
}

notifier_block blk_iopoll_cpu_notifier = {blk_iopoll_cpu_notify, nullptr, 0};

}  // namespace

extern "C" {

// The caller must already hold IOPOLL_F_SCHED; the softirq does not poll an instance without it.
void blk_iopoll_sched(blk_iopoll *iop)
{
	unsigned long flags;
	local_irq_save(flags);
	list_add_tail(&iop->list, &__get_cpu_var(blk_cpu_iopoll));
	__raise_softirq_irqoff(BLOCK_IOPOLL_SOFTIRQ);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(blk_iopoll_sched);

void __blk_iopoll_complete(blk_iopoll *iop)
{
	// Unlinked before the bit clears: after that another CPU may queue the instance and reuse its
	// links.
	list_del_init(&iop->list);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}
EXPORT_SYMBOL(__blk_iopoll_complete);

void blk_iopoll_complete(blk_iopoll *iop)
{
	unsigned long flags;
	local_irq_save(flags);
	__blk_iopoll_complete(iop);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(blk_iopoll_complete);

void blk_iopoll_disable(blk_iopoll *iop)
{
	set_bit(IOPOLL_F_DISABLE, &iop->state);
	// Sleeps until the current holder completes, then keeps the bit. The softirq sees
	// IOPOLL_F_DISABLE and completes even an instance that still has work.
	while (test_and_set_bit(IOPOLL_F_SCHED, &iop->state))
		msleep(1);
	clear_bit(IOPOLL_F_DISABLE, &iop->state);
}
EXPORT_SYMBOL(blk_iopoll_disable);

void blk_iopoll_enable(blk_iopoll *iop)
{
	BUG_ON(!test_bit(IOPOLL_F_SCHED, &iop->state));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(IOPOLL_F_SCHED, &iop->state);
}
EXPORT_SYMBOL(blk_iopoll_enable);

void blk_iopoll_init(blk_iopoll *iop, int weight, blk_iopoll_fn *poll_fn)
{
	__builtin_memset(iop, 0, sizeof(*iop));
	INIT_LIST_HEAD(&iop->list);
	iop->weight = weight;
	iop->poll = poll_fn;
	set_bit(IOPOLL_F_SCHED, &iop->state);
}
EXPORT_SYMBOL(blk_iopoll_init);

int __init blk_iopoll_setup(void)
{
	int i;
	for_each_possible_cpu(i)
		INIT_LIST_HEAD(&per_cpu(blk_cpu_iopoll, i));
	open_softirq(BLOCK_IOPOLL_SOFTIRQ, blk_iopoll_softirq);
	register_cpu_notifier(&blk_iopoll_cpu_notifier);
	return 0;
}
}
