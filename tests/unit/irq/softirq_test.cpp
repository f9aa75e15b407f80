// Softirqs and tasklets: where pending work runs, the restart limit, the host context
// around handlers, and tasklet queueing, disabling and killing.
#include "irq_fixture.h"
#include "kthread_host.h"

#include <quorv/beancounter.h>
#include <quorv/bottom_half.h>
#include <quorv/cpu.h>
#include <quorv/kthread.h>
#include <quorv/notifier.h>
#include <quorv/smp.h>
#include <quorv/ve.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
// Each test starts from the interrupt fixture, installs handlers with open_softirq, raises
// vectors, and lets irq_exit or local_bh_enable run what is pending. Handlers report through the
// globals here, since they receive no pointer to the test. SetUp clears trace and timer_runs
// before each test, while the ksoftirqd test resets its own counter. Tests that turn interrupts
// on, enter a container or leave vectors pending put that state back themselves.
std::vector<std::string> trace;
int timer_runs;

void timer_action(softirq_action *) { trace.push_back("TIMER"); timer_runs++; }
void sched_action(softirq_action *) { trace.push_back("SCHED"); }
// Raising its own vector from inside the handler means a pending bit is waiting after every round,
// so only the restart limit can end the loop.
void hungry_action(softirq_action *)
{
	timer_runs++;
	raise_softirq_irqoff(TIMER_SOFTIRQ);
}

class SoftirqTest : public IrqTest {
protected:
	void SetUp() override
	{
		IrqTest::SetUp();
		trace.clear();
		timer_runs = 0;
	}

	// One interrupt whose handler raises vectors.
	void interrupt_raising(std::initializer_list<unsigned int> vecs)
	{
		irq_enter();
		for (unsigned int nr : vecs)
			raise_softirq_irqoff(nr);
		// As the outermost exit this runs the pending vectors. Called inside another irq_enter, it
		// leaves them pending for the outer exit.
		irq_exit();
	}
};

TEST_F(SoftirqTest, RaisedInAnInterruptRunsAtItsExitInVectorOrder)
{
	open_softirq(TIMER_SOFTIRQ, timer_action);
	open_softirq(SCHED_SOFTIRQ, sched_action);
	interrupt_raising({SCHED_SOFTIRQ, TIMER_SOFTIRQ});
	// SCHED was raised first, yet TIMER runs first: pending is a bit mask scanned from the lowest
	// vector number, so raise order is lost.
	EXPECT_THAT(trace, ElementsAre("TIMER", "SCHED"));
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_TRUE(irqs_disabled()) << "irq_exit returns with interrupts off, as it was entered";
	EXPECT_EQ(__get_cpu_var(kstat).softirqs[TIMER_SOFTIRQ], 1u);
}

TEST_F(SoftirqTest, NestedInterruptLeavesSoftirqsToTheOuterExit)
{
	open_softirq(TIMER_SOFTIRQ, timer_action);
	irq_enter();
	interrupt_raising({TIMER_SOFTIRQ});
	EXPECT_EQ(timer_runs, 0);
	irq_exit();
	EXPECT_EQ(timer_runs, 1);
}

TEST_F(SoftirqTest, RaisedOutsideInterruptsWaitsForBottomHalvesToReopen)
{
	open_softirq(TIMER_SOFTIRQ, timer_action);
	local_irq_enable();
	local_bh_disable();
	EXPECT_EQ(preempt_count(), SOFTIRQ_OFFSET);
	raise_softirq(TIMER_SOFTIRQ);
	// This world starts no ksoftirqd to wake: the softirq stays pending.
	EXPECT_EQ(timer_runs, 0);
	EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ);
	// Dropping the last bottom-half count is what runs the waiting vector here; no interrupt takes
	// part.
	local_bh_enable();
	EXPECT_EQ(timer_runs, 1);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_FALSE(irqs_disabled());
	local_irq_disable();
}

TEST_F(SoftirqTest, SelfRaisingVectorRunsTenRoundsThenIsLeftPending)
{
	open_softirq(TIMER_SOFTIRQ, hungry_action);
	interrupt_raising({TIMER_SOFTIRQ});
	// Ten counts the first pass as well: one run plus nine restarts, after which the bit raised by
	// the tenth run stays set.
	EXPECT_EQ(timer_runs, 10);
	EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ);
	EXPECT_EQ(preempt_count(), 0);

	// The next interrupt exit takes up the rest: ten more rounds.
	irq_enter();
	// Nothing was raised since irq_enter. The bit left by the first interrupt is enough to start
	// another ten rounds, giving 20.
	irq_exit();
	EXPECT_EQ(timer_runs, 20);
}

// The handler copies the context out, because irq_exit has already restored the container's by the
// time the test can look.
ve_struct *env_seen;
user_beancounter *ub_seen;
int count_seen;
void context_action(softirq_action *)
{
	env_seen = get_exec_env();
	ub_seen = current->exec_ub;
	count_seen = preempt_count();
}

TEST_F(SoftirqTest, InterruptsAndSoftirqsRunAsTheHostAndGiveTheContextBack)
{
	ve_struct container{};
	user_beancounter ub{};
	ve_struct *old_env = set_exec_env(&container);
	user_beancounter *old_ub = current->exec_ub;
	current->exec_ub = &ub;
	open_softirq(TIMER_SOFTIRQ, context_action);

	irq_enter();
	EXPECT_EQ(get_exec_env(), &ve0);
	EXPECT_EQ(current->exec_ub, &ub0);
	irq_enter();
	irq_exit();
	EXPECT_EQ(get_exec_env(), &ve0) << "a nested exit keeps the host context";
	// The nested entry must not save again: it would store &ve0 over the container, and the outer
	// exit would then restore the wrong environment.
	EXPECT_EQ(current->ve_task_info.saved_env, &container);
	raise_softirq_irqoff(TIMER_SOFTIRQ);
	irq_exit();

	EXPECT_EQ(env_seen, &ve0);
	EXPECT_EQ(ub_seen, &ub0);
	EXPECT_EQ(count_seen, SOFTIRQ_OFFSET) << "handlers run with softirqs disabled, outside hard-irq";
	EXPECT_EQ(get_exec_env(), &container);
	EXPECT_EQ(current->exec_ub, &ub);

	// container and ub live on this stack frame, so the task must stop pointing at them before the
	// test returns.
	set_exec_env(old_env);
	current->exec_ub = old_ub;
}

void leaky_action(softirq_action *) { current_thread_info()->preempt_count += 1; }

TEST_F(SoftirqTest, HandlerThatLeavesThePreemptCountChangedIsReportedAndRepaired)
{
	open_softirq(TIMER_SOFTIRQ, leaky_action);
	interrupt_raising({TIMER_SOFTIRQ});
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_THAT(host_log(), HasSubstr("huh, entered softirq 1 TIMER "));
	// The softirq count alone is 0x100; the handler's extra 1 makes 0x101. Line by line the report
	// shows both, and the count of 0 above shows that the extra 1 was removed.
	EXPECT_THAT(host_log(), HasSubstr(" preempt_count 00000100, exited with 00000101?"));
}

struct tasklet_probe {
	tasklet_struct t;
	int runs = 0;
	int resched = 0;  // reschedules itself this many more times
};

// The tasklet's data word carries the probe's own address, which lets one function serve every
// probe and reschedule the very tasklet that is running.
void probe_func(unsigned long data)
{
	auto *p = (tasklet_probe *)data;
	p->runs++;
	trace.push_back("tasklet" + std::to_string(p->runs));
	if (p->resched > 0) {
		p->resched--;
		// This queues the tasklet again because its scheduled bit is cleared before the function
		// is called; otherwise the call would be ignored.
		tasklet_schedule(&p->t);
	}
}

void hi_func(unsigned long) { trace.push_back("hi"); }

TEST_F(SoftirqTest, TaskletScheduledTwiceRunsOnceAndHighOnesFirst)
{
	tasklet_probe p;
	tasklet_init(&p.t, probe_func, (unsigned long)&p);
	DECLARE_TASKLET(hi, hi_func, 0);
	irq_enter();
	tasklet_schedule(&p.t);
	// The scheduled bit is already set, so this second call queues nothing and the trace holds a
	// single "tasklet1".
	tasklet_schedule(&p.t);
	tasklet_hi_schedule(&hi);
	irq_exit();
	EXPECT_THAT(trace, ElementsAre("hi", "tasklet1"));
	EXPECT_EQ(p.t.state, 0u);
}

TEST_F(SoftirqTest, DisabledTaskletStaysQueuedAndRunsOnceEnabled)
{
	tasklet_probe p;
	tasklet_init(&p.t, probe_func, (unsigned long)&p);
	tasklet_disable_nosync(&p.t);
	interrupt_raising({});
	irq_enter();
	tasklet_schedule(&p.t);
	// The softirq pass takes the tasklet off its list, finds it disabled, and puts it back with
	// the vector raised again.
	irq_exit();
	EXPECT_EQ(p.runs, 0);
	EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &p.t.state));
	EXPECT_TRUE(local_softirq_pending() & (1u << TASKLET_SOFTIRQ)) << "requeued and raised again";

	// Enabling only lowers the disable count. The run comes from the vector still pending, at the
	// exit of the next, otherwise empty, interrupt.
	tasklet_enable(&p.t);
	interrupt_raising({});
	EXPECT_EQ(p.runs, 1);
	interrupt_raising({});
	EXPECT_EQ(p.runs, 1);
}

TEST_F(SoftirqTest, TaskletReschedulingItselfRunsAgainInTheNextRound)
{
	tasklet_probe p;
	p.resched = 2;
	tasklet_init(&p.t, probe_func, (unsigned long)&p);
	irq_enter();
	tasklet_schedule(&p.t);
	irq_exit();
	// One run from the first schedule plus two from resched = 2, all inside one irq_exit because
	// three rounds stay below the limit of ten.
	EXPECT_EQ(p.runs, 3);
}

// The first kill meets an idle tasklet. The scheduled one then runs once when bottom halves
// reopen, so the second kill finds its state already clear and returns without spinning.
TEST_F(SoftirqTest, KillingAQueuedTaskletUnqueuesItWithoutRunningIt)
{
	tasklet_probe p;
	tasklet_init(&p.t, probe_func, (unsigned long)&p);
	local_irq_enable();
	tasklet_kill(&p.t);
	EXPECT_EQ(p.t.state, 0u) << "an idle tasklet is killed at once";

	tasklet_schedule(&p.t);
	// Killing spins while the tasklet is queued; the queue runs when bottom halves reopen.
	local_bh_disable();
	local_bh_enable();
	tasklet_kill(&p.t);
	EXPECT_EQ(p.runs, 1);
	EXPECT_EQ(p.t.state, 0u);
	local_irq_disable();
}
}  // namespace

DECLARE_PER_CPU(task_struct *, ksoftirqd);

namespace {
int ksoftirqd_runs;
int count_run(void *)
{
	// The increment happens on another host thread, hence the atomic.
	__atomic_add_fetch(&ksoftirqd_runs, 1, __ATOMIC_SEQ_CST);
	return 0;
}

// The CPU's thread stands in as a host thread that counts its wake-up and ends.
task_struct *stand_in_ksoftirqd()
{
	// A created kthread sleeps until its first wake-up, so count_run executes only if the softirq
	// code wakes the thread found in the per-CPU slot.
	task_struct *k = kthread_create(count_run, nullptr, "ksoftirqd/0");
	__get_cpu_var(ksoftirqd) = k;
	return k;
}

// Softirq work that no interrupt exit will run goes to ksoftirqd: raised outside interrupts,
// or left over after ten rounds. Raised in an interrupt that runs it, it wakes nobody.
TEST_F(SoftirqTest, KsoftirqdIsWokenOnlyForWorkNoInterruptExitRuns)
{
	ksoftirqd_runs = 0;
	task_struct *k = stand_in_ksoftirqd();
	ASSERT_FALSE(IS_ERR(k));
	open_softirq(TIMER_SOFTIRQ, timer_action);
	interrupt_raising({TIMER_SOFTIRQ});
	EXPECT_EQ(timer_runs, 1);
	EXPECT_EQ(k->state, TASK_UNINTERRUPTIBLE) << "still asleep as created";

	open_softirq(TIMER_SOFTIRQ, hungry_action);
	interrupt_raising({TIMER_SOFTIRQ});
	// Waiting for the thread to return makes the counter read below reliable; the wake-up itself
	// does not wait for count_run.
	host_kthread_wait_returned(k);
	EXPECT_EQ(ksoftirqd_runs, 1);
	set_softirq_pending(0);

	k = stand_in_ksoftirqd();
	ASSERT_FALSE(IS_ERR(k));
	raise_softirq(TIMER_SOFTIRQ);
	host_kthread_wait_returned(k);
	EXPECT_EQ(ksoftirqd_runs, 2);
	set_softirq_pending(0);
	// The slot is emptied before the threads are reaped, so that a later raise cannot wake a
	// thread that is gone.
	__get_cpu_var(ksoftirqd) = nullptr;
	host_kthreads_reap();
}
}  // namespace

DECLARE_PER_CPU(list_head[NR_SOFTIRQS], softirq_work_list);

namespace {
// Returns the queued entries in list order. The list is circular, so an empty head points to
// itself and ends the loop at once; a head that was never initialised cannot be walked.
std::vector<call_single_data *> work_on(int cpu, int vec)
{
	std::vector<call_single_data *> out;
	list_head *head = &per_cpu(softirq_work_list, cpu)[vec];
	for (list_head *pos = head->next; pos != head; pos = pos->next)
		out.push_back(container_of(pos, call_single_data, list));
	return out;
}

TEST_F(SoftirqTest, RemoteWorkOfADeadCpuRunsFirstOnTheCpuThatBuriesIt)
{
	// CPU 1 is not possible here: its lists are set up as start-up does for possible CPUs.
	for (list_head &head : per_cpu(softirq_work_list, 1))
		INIT_LIST_HEAD(&head);
	call_single_data dead_work{}, own_work{};
	// Sending while posing as CPU 1 puts the entry on that CPU's own list, as if it had died with
	// work queued.
	host_set_cpu(1);
	send_remote_softirq(&dead_work, 1, BLOCK_SOFTIRQ);
	host_set_cpu(0);
	send_remote_softirq(&own_work, 0, BLOCK_SOFTIRQ);
	// Sending own_work raised the vector on CPU 0. Clearing it here means the bit checked at the
	// end can come only from the notifier.
	set_softirq_pending(0);

	local_irq_enable();
	// The dead CPU's number travels in the pointer argument, here 1.
	remote_softirq_cpu_notifier.notifier_call(&remote_softirq_cpu_notifier, CPU_DEAD, (void *)1L);
	local_irq_disable();

	// The dead CPU's entries go in front of the work already queued here.
	EXPECT_THAT(work_on(0, BLOCK_SOFTIRQ), ElementsAre(&dead_work, &own_work));
	EXPECT_TRUE(work_on(1, BLOCK_SOFTIRQ).empty());
	EXPECT_EQ(local_softirq_pending(), 1u << BLOCK_SOFTIRQ) << "only the vector that got work is raised";
	set_softirq_pending(0);
}
}  // namespace
