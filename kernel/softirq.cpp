// Softirqs and tasklets, and the bookkeeping of hard-interrupt entry and exit: the nesting
// count and the switch of the interrupted task to the host container and beancounter.
#include <asm/hardirq.h>
#include <asm/irqflags.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/bottom_half.h>
#include <quorv/bug.h>
#include <quorv/compiler.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/interrupt.h>
#include <quorv/kernel_stat.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/tick.h>
#include <quorv/ve.h>
#include <trace/irq.h>

// The softirq tracepoints fired below.
DEFINE_TRACE(softirq_entry)
DEFINE_TRACE(softirq_exit)

// Rounds of one __do_softirq before the rest is left to ksoftirqd.
#define MAX_SOFTIRQ_RESTART 10

DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(kernel_stat, kstat);
DEFINE_PER_CPU(task_struct *, ksoftirqd);
// One list per softirq number on each CPU. __local_trigger raises the softirq only when a list
// goes from empty to non-empty, so a handler that leaves entries behind gets no new raise from
// later additions.
DEFINE_PER_CPU(list_head[NR_SOFTIRQS], softirq_work_list);

namespace {
DEFINE_PER_CPU(tasklet_head, tasklet_vec);
DEFINE_PER_CPU(tasklet_head, tasklet_hi_vec);

void add_preempt_count(int val) { current_thread_info()->preempt_count += val; }
void sub_preempt_count(int val) { current_thread_info()->preempt_count -= val; }

void __local_bh_disable(void)
{
	add_preempt_count(SOFTIRQ_OFFSET);
	barrier();
}

// The first hard-interrupt level runs as the host; nested levels keep what the first set.
void enter_host_context(void)
{
	task_struct *tsk = current;
	tsk->ve_task_info.saved_env = tsk->ve_task_info.exec_env;
	tsk->ve_task_info.exec_env = &ve0;
	tsk->saved_ub = tsk->exec_ub;
	tsk->exec_ub = &ub0;
}

void leave_host_context(void)
{
	task_struct *tsk = current;
	tsk->ve_task_info.exec_env = tsk->ve_task_info.saved_env;
	tsk->exec_ub = tsk->saved_ub;
}

void __irq_enter(void)
{
	add_preempt_count(HARDIRQ_OFFSET);
	// The count is already raised, so it equals one HARDIRQ_OFFSET only at the first level. A task
	// has a single saved slot: a nested save would overwrite the task's own environment with the
	// host's.
	if (hardirq_count() == HARDIRQ_OFFSET)
		enter_host_context();
}

// In an empty list tail points at head itself, so the append through *h->tail needs no special
// case, and tail == &head is the test for empty. A list must pass through here before its first
// append, which writes through tail.
void tasklet_list_init(tasklet_head *h)
{
	h->head = nullptr;
	h->tail = &h->head;
}

// Takes the whole list with interrupts off, then walks it with them on. Tasklets scheduled
// meanwhile go to the fresh list and wait for the next round.
void run_tasklets(tasklet_head *vec_head, unsigned int nr)
{
	local_irq_disable();
	tasklet_head *h = &*per_cpu_shift(vec_head, per_cpu_offset(smp_processor_id()));
	tasklet_struct *list = h->head;
	tasklet_list_init(h);
	local_irq_enable();

	while (list) {
		tasklet_struct *t = list;
		// Read before the function runs: once SCHED is clear the tasklet can be queued again and
		// its next rewritten.
		list = list->next;

		// RUN keeps a tasklet off two CPUs at once: with SCHED already clear, another CPU may
		// queue and reach it while its function still runs here.
		if (!test_and_set_bit(TASKLET_STATE_RUN, &t->state)) {
			// A non-zero count means disabled. Such a tasklet keeps SCHED, goes back on the list
			// and raises the softirq again, so it comes round until it is enabled.
			if (!__atomic_load_n(&t->count.counter, __ATOMIC_SEQ_CST)) {
				// Cleared before the call, so that the function can schedule its own tasklet
				// again.
				if (!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state))
					BUG();
				t->func(t->data);
				clear_bit(TASKLET_STATE_RUN, &t->state);
				continue;
			}
			clear_bit(TASKLET_STATE_RUN, &t->state);
		}

		// Running on another CPU, or disabled: back to the end of the list.
		local_irq_disable();
		h = &*per_cpu_shift(vec_head, per_cpu_offset(smp_processor_id()));
		t->next = nullptr;
		*h->tail = t;
		h->tail = &t->next;
		__raise_softirq_irqoff(nr);
		local_irq_enable();
	}
}

void tasklet_action(softirq_action *) { run_tasklets(&per_cpu__tasklet_vec, TASKLET_SOFTIRQ); }
void tasklet_hi_action(softirq_action *) { run_tasklets(&per_cpu__tasklet_hi_vec, HI_SOFTIRQ); }

// SCHED must already be set, as run_tasklets ends in BUG on a listed tasklet without it. A tasklet
// has one next link, so it can be on one list at a time.
void queue_tail(tasklet_head *vec_head, tasklet_struct *t, unsigned int nr)
{
	unsigned long flags;
	local_irq_save(flags);
	tasklet_head *h = per_cpu_shift(vec_head, per_cpu_offset(smp_processor_id()));
	t->next = nullptr;
	*h->tail = t;
	h->tail = &t->next;
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

// In low-resolution mode the timer's CPU runs its hrtimers from the timer softirq, so the
// callback is called at once; in high resolution they run from the timer interrupt, and the
// callback waits for the tasklet.
enum hrtimer_restart __hrtimer_tasklet_trampoline(hrtimer *timer)
{
	tasklet_hrtimer *ttimer = container_of(timer, tasklet_hrtimer, timer);
	if (!timer->base->cpu_base->hres_active)
		return ttimer->function(timer);
	tasklet_hi_schedule(&ttimer->tasklet);
	return HRTIMER_NORESTART;
}

// hrtimer_start_expires reuses the expiry stored in the timer, so a callback that asks for a
// restart has to move it forward first.
void __tasklet_hrtimer_trampoline(unsigned long data)
{
	auto *ttimer = (tasklet_hrtimer *)data;
	if (ttimer->function(&ttimer->timer) != HRTIMER_NORESTART)
		hrtimer_start_expires(&ttimer->timer, HRTIMER_MODE_ABS);
}

// Interrupts must be off: remote_softirq_receive changes the same per-CPU list from an interrupt.
void __local_trigger(call_single_data *cp, int softirq)
{
	list_head *head = &__get_cpu_var(softirq_work_list)[softirq];
	list_add_tail(&cp->list, head);
	// Raise only when the list was empty: an earlier raise has not run yet otherwise.
	if (head->next == &cp->list)
		raise_softirq_irqoff(softirq);
}

void remote_softirq_receive(void *data)
{
	auto *cp = (call_single_data *)data;
	unsigned long flags;
	local_irq_save(flags);
	__local_trigger(cp, cp->priv);
	local_irq_restore(flags);
}

// Work queued for a dead CPU runs here, ahead of this CPU's own work for the same vector.
int remote_softirq_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	if (action != CPU_DEAD && action != CPU_DEAD_FROZEN)
		return NOTIFY_OK;
	int cpu = (int)(long)hcpu;
	local_irq_disable();
	for (int i = 0; i < NR_SOFTIRQS; i++) {
		list_head *head = &per_cpu(softirq_work_list, cpu)[i];
		if (list_empty(head))
			continue;
		list_splice_init(head, &__get_cpu_var(softirq_work_list)[i]);
		raise_softirq_irqoff(i);
	}
	local_irq_enable();
	return NOTIFY_OK;
}
}  // namespace

notifier_block remote_softirq_cpu_notifier = {remote_softirq_cpu_notify, nullptr, 0};

extern "C" {
const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "BLOCK_IOPOLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

softirq_action softirq_vec[NR_SOFTIRQS];

void wakeup_softirqd(void)
{
	// ksoftirqd exists once kernel threads do; until then a softirq raised outside an
	// interrupt runs at the next interrupt exit or bottom-half enable.
	task_struct *tsk = __get_cpu_var(ksoftirqd);
	if (tsk && tsk->state != TASK_RUNNING)
		wake_up_process(tsk);
}

// Only sets the bit, for example nr 3 gives 0x8; the caller relies on something else to look at
// the pending mask.
void __raise_softirq_irqoff(unsigned int nr) { or_softirq_pending(1u << nr); }

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// In an interrupt or with bottom halves off, irq_exit or local_bh_enable will find the bit.
	// Elsewhere nothing is sure to look soon, so the thread is woken.
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags;
	local_irq_save(flags);
	raise_softirq_irqoff(nr);
	local_irq_restore(flags);
}

void open_softirq(int nr, void (*action)(softirq_action *)) { softirq_vec[nr].action = action; }

void(local_bh_disable)(void) { __local_bh_disable(); }
EXPORT_SYMBOL(local_bh_disable);

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_irq());
	WARN_ON_ONCE(!irqs_disabled());
	sub_preempt_count(SOFTIRQ_OFFSET);
}
EXPORT_SYMBOL(_local_bh_enable);

static void _local_bh_enable_ip(unsigned long)
{
	// Interrupts must be on here, because __do_softirq turns them on while handlers run, which
	// would break a caller that counts on them being off.
	WARN_ON_ONCE(in_irq() || irqs_disabled());
	// Keep preemption off by one while the pending softirqs run.
	sub_preempt_count(SOFTIRQ_OFFSET - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	sub_preempt_count(1);
}

void local_bh_enable(void) { _local_bh_enable_ip((unsigned long)__builtin_return_address(0)); }
EXPORT_SYMBOL(local_bh_enable);
void local_bh_enable_ip(unsigned long ip) { _local_bh_enable_ip(ip); }
EXPORT_SYMBOL(local_bh_enable_ip);

// Entered and left with interrupts off, though handlers run with them on. The raised softirq count
// makes in_interrupt() true, so an interrupt that arrives meanwhile leaves its softirqs to this
// loop.
void __do_softirq(void)
{
	task_struct *tsk = current;
	exec_env_guard host(&ve0, "__do_softirq", "&ve0", "envid");
	int max_restart = MAX_SOFTIRQ_RESTART;

	unsigned int pending = local_softirq_pending();
	__local_bh_disable();
	int cpu = smp_processor_id();
restart:
	// Cleared before interrupts come on: a softirq raised during the round sets its bit afresh and
	// is seen by the reread below.
	set_softirq_pending(0);
	local_irq_enable();
	{
		user_beancounter *ub = tsk->exec_ub;
		tsk->exec_ub = &ub0;
		softirq_action *h = softirq_vec;
		// Lower numbers run first. With pending 0xA, bit 0 is skipped, vector 1 runs, bit 2 is
		// skipped, vector 3 runs, and the mask is then 0. Both ways in, from do_softirq and from
		// the restart, have checked that the mask is not 0.
		do {
			if (pending & 1) {
				int vec_nr = (int)(h - softirq_vec);
				int prev_count = preempt_count();
				__get_cpu_var(kstat).softirqs[vec_nr]++;
				trace_softirq_entry(h, softirq_vec);
				if (h->action)
					h->action(h);
				trace_softirq_exit(h, softirq_vec);
				if (unlikely(prev_count != preempt_count())) {
					printk(KERN_ERR "huh, entered softirq %d %s %p"
							"with preempt_count %08x, exited with %08x?\n",
					       vec_nr, softirq_to_name[vec_nr], (void *)h->action, prev_count,
					       preempt_count());
					current_thread_info()->preempt_count = prev_count;
				}
				rcu_bh_qs(cpu);
			}
			h++;
			pending >>= 1;
		} while (pending);
		tsk->exec_ub = ub;
	}
	local_irq_disable();

	pending = local_softirq_pending();
	// The first round leaves max_restart at 9 and the tenth at 0, so at most ten rounds run before
	// ksoftirqd takes over.
	if (pending && --max_restart)
		goto restart;
	if (pending)
		wakeup_softirqd();
	_local_bh_enable();
}

void do_softirq(void)
{
	if (in_interrupt())
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (local_softirq_pending())
		__do_softirq();
	local_irq_restore(flags);
}

void irq_enter(void)
{
	int cpu = smp_processor_id();
	rcu_irq_enter();
	// Tested before __irq_enter raises the count, after which in_interrupt() is true.
	// tick_check_idle comes after it, so a softirq raised there waits for irq_exit instead of
	// waking ksoftirqd.
	if (idle_cpu(cpu) && !in_interrupt()) {
		__irq_enter();
		tick_check_idle(cpu);
	} else {
		__irq_enter();
	}
}

void irq_exit(void)
{
	// Checked while the count still includes this level, and done before do_softirq, so that
	// __do_softirq saves the task's own beancounter and not the host's.
	if (hardirq_count() == HARDIRQ_OFFSET)
		leave_host_context();
	sub_preempt_count(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		do_softirq();
	rcu_irq_exit();
	if (idle_cpu(smp_processor_id()) && !in_interrupt() && !need_resched())
		tick_nohz_stop_sched_tick(0);
}

void tasklet_init(tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count.counter = 0;
	t->func = func;
	t->data = data;
}
EXPORT_SYMBOL(tasklet_init);

void __tasklet_schedule(tasklet_struct *t) { queue_tail(&per_cpu__tasklet_vec, t, TASKLET_SOFTIRQ); }
EXPORT_SYMBOL(__tasklet_schedule);
void __tasklet_hi_schedule(tasklet_struct *t) { queue_tail(&per_cpu__tasklet_hi_vec, t, HI_SOFTIRQ); }
EXPORT_SYMBOL(__tasklet_hi_schedule);

void __tasklet_hi_schedule_first(tasklet_struct *t)
{
	BUG_ON(!irqs_disabled());
	tasklet_head *h = &__get_cpu_var(tasklet_hi_vec);
	t->next = h->head;
	h->head = t;
	// In an empty list tail pointed at head; left there, the next append would overwrite head and
	// lose t.
	if (h->tail == &h->head)
		h->tail = &t->next;
	__raise_softirq_irqoff(HI_SOFTIRQ);
}
EXPORT_SYMBOL(__tasklet_hi_schedule_first);

void tasklet_kill(tasklet_struct *t)
{
	if (in_interrupt())
		printk("Attempt to kill tasklet from interrupt\n");
	// Holding SCHED keeps others from queueing the tasklet; if it was already set, wait for the
	// pending run to clear it. A disabled tasklet does not get that run, so the wait lasts until
	// it is enabled.
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do
			yield();
		while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	tasklet_unlock_wait(t);
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}
EXPORT_SYMBOL(tasklet_kill);

void tasklet_kill_immediate(tasklet_struct *t, unsigned int cpu)
{
	BUG_ON(cpu_online(cpu));
	BUG_ON(test_bit(TASKLET_STATE_RUN, &t->state));
	if (!test_bit(TASKLET_STATE_SCHED, &t->state))
		return;
	// Searches the normal list only: a scheduled tasklet that is not there ends in BUG.
	tasklet_head *h = &per_cpu(tasklet_vec, cpu);
	for (tasklet_struct **i = &h->head; *i; i = &(*i)->next) {
		if (*i == t) {
			*i = t->next;
			if (!*i)
				h->tail = i;
			return;
		}
	}
	BUG();
}

// Call with interrupts off. cp itself is linked into the list, so it must stay valid until the
// softirq has handled it. An offline target gets no message: the work stays on this CPU.
void __send_remote_softirq(call_single_data *cp, int cpu, int this_cpu, int softirq)
{
	if (cpu != this_cpu && cpu_online(cpu)) {
		cp->func = remote_softirq_receive;
		cp->info = cp;
		cp->flags = 0;
		cp->priv = softirq;
		__smp_call_function_single(cpu, cp, 0);
		return;
	}
	__local_trigger(cp, softirq);
}
EXPORT_SYMBOL(__send_remote_softirq);

void tasklet_hrtimer_init(tasklet_hrtimer *ttimer, hrtimer_restart (*function)(hrtimer *),
			  int which_clock, hrtimer_mode mode)
{
	hrtimer_init(&ttimer->timer, which_clock, mode);
	ttimer->timer.function = __hrtimer_tasklet_trampoline;
	tasklet_init(&ttimer->tasklet, __tasklet_hrtimer_trampoline, (unsigned long)ttimer);
	ttimer->function = function;
}
EXPORT_SYMBOL(tasklet_hrtimer_init);

void send_remote_softirq(call_single_data *cp, int cpu, int softirq)
{
	unsigned long flags;
	local_irq_save(flags);
	__send_remote_softirq(cp, cpu, smp_processor_id(), softirq);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(send_remote_softirq);

void softirq_init(void)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		tasklet_list_init(&per_cpu(tasklet_vec, cpu));
		tasklet_list_init(&per_cpu(tasklet_hi_vec, cpu));
		for (int i = 0; i < NR_SOFTIRQS; i++)
			INIT_LIST_HEAD(&per_cpu(softirq_work_list, cpu)[i]);
	}
	register_cpu_notifier(&remote_softirq_cpu_notifier);
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}
}

// The per-CPU softirq threads: they run what interrupt exits left pending, and sleep otherwise.
namespace {
int run_ksoftirqd(void *__bind_cpu)
{
	long cpu = (long)__bind_cpu;

	// Set before the pending test: a wake-up between the test and schedule() puts the task back to
	// running, so it is not lost.
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		if (!local_softirq_pending())
			schedule();
		__set_current_state(TASK_RUNNING);

		while (local_softirq_pending()) {
			// Its CPU went away under it: wait to be stopped.
			if (!cpu_online(cpu))
				goto wait_to_die;
			do_softirq();
			cond_resched();
			rcu_sched_qs(cpu);
		}
		set_current_state(TASK_INTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return 0;

wait_to_die:
	set_current_state(TASK_INTERRUPTIBLE);
	while (!kthread_should_stop()) {
		schedule();
		set_current_state(TASK_INTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

// A dead CPU's queued tasklets join this CPU's lists.
void takeover_tasklets(unsigned int cpu)
{
	local_irq_disable();
	tasklet_head *from = &per_cpu(tasklet_vec, cpu);
	if (&from->head != from->tail) {
		tasklet_head *to = &__get_cpu_var(tasklet_vec);
		*to->tail = from->head;
		// Valid because the list is not empty: from->tail is then the address of the last
		// tasklet's next, not of the dead CPU's head.
		to->tail = from->tail;
		from->head = nullptr;
		from->tail = &from->head;
	}
	raise_softirq_irqoff(TASKLET_SOFTIRQ);

	from = &per_cpu(tasklet_hi_vec, cpu);
	if (&from->head != from->tail) {
		tasklet_head *to = &__get_cpu_var(tasklet_hi_vec);
		*to->tail = from->head;
		to->tail = from->tail;
		from->head = nullptr;
		from->tail = &from->head;
	}
	raise_softirq_irqoff(HI_SOFTIRQ);
	local_irq_enable();
}

int ksoftirqd_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	long hotcpu = (long)hcpu;
	task_struct *p;

	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE:
		p = kthread_create(run_ksoftirqd, hcpu, "ksoftirqd/%ld", hotcpu);
		if (IS_ERR(p)) {
			printk("ksoftirqd for %i failed\n", (int)hotcpu);
			return NOTIFY_BAD;
		}
		kthread_bind(p, hotcpu);
		per_cpu(ksoftirqd, hotcpu) = p;
		break;
	case CPU_ONLINE:
		wake_up_process(per_cpu(ksoftirqd, hotcpu));
		break;
	case CPU_UP_CANCELED:
		if (!per_cpu(ksoftirqd, hotcpu))
			break;
		// Still bound to a CPU that did not come up, the thread could not run to see the stop
		// request.
		kthread_bind(per_cpu(ksoftirqd, hotcpu), cpumask_any(cpu_online_mask));
		[[fallthrough]];
	case CPU_DEAD: {
		sched_param param = {MAX_RT_PRIO - 1};
		p = per_cpu(ksoftirqd, hotcpu);
		per_cpu(ksoftirqd, hotcpu) = nullptr;
		// Real-time, so that it leaves at once.
		sched_setscheduler_nocheck(p, SCHED_FIFO, &param);
		kthread_stop(p);
		takeover_tasklets(hotcpu);
		break;
	}
	}
	return NOTIFY_OK;
}

notifier_block cpu_nfb = {ksoftirqd_cpu_callback, nullptr, 0};

int spawn_ksoftirqd(void)
{
	// The boot CPU is already up and gets no notifier call for it, so its two steps are made by
	// hand.
	void *cpu = (void *)(long)smp_processor_id();
	int err = ksoftirqd_cpu_callback(&cpu_nfb, CPU_UP_PREPARE, cpu);
	BUG_ON(err != NOTIFY_OK);
	ksoftirqd_cpu_callback(&cpu_nfb, CPU_ONLINE, cpu);
	register_cpu_notifier(&cpu_nfb);
	return 0;
}
early_initcall(spawn_ksoftirqd);
}  // namespace
