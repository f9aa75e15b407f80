// The grace-period engine driven by hand: each "CPU" is the test thread with its CPU number
// set, ticks and softirq runs are direct calls, so every step of a grace period is visible.
#include <gtest/gtest.h>
#include <vector>

#include "fake_sched.h"
#include "host_kernel.h"

#include <asm/irqflags.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/jiffies.h>
#include <quorv/rcutree.h>
#include <quorv/smp.h>

#include "smp_arch_host.h"

namespace {

struct cb {
	rcu_head head;
	int id;
};

// The two lists run in parallel: entry i of invoked_on is the CPU that ran the callback whose id
// is entry i of invoked. Both are emptied by boot.
std::vector<int> invoked;
std::vector<int> invoked_on;

void record(rcu_head *h)
{
	invoked.push_back(container_of(h, cb, head)->id);
	invoked_on.push_back(raw_smp_processor_id());
}

class rcu : public testing::Test {
protected:
	void SetUp() override { boot(0x3); }

	// Takes the online CPUs as a bit mask, so 0x3 means CPUs 0 and 1, while four CPUs are always
	// possible and present. It can be called again inside a test to start over with another mask.
	void boot(unsigned long online)
	{
		invoked.clear();
		invoked_on.clear();
		cpu_chain.head = nullptr;
		cpumask all = {{0xf}}, on = {{online}};
		init_cpu_possible(&all);
		init_cpu_present(&all);
		init_cpu_online(&on);
		jiffies_64 = 1000;
		host_set_cpu(0);
		init_call_single_data();
		// The chain is emptied a second time so that nothing added since the first clearing is
		// still on it when rcu_init runs.
		cpu_chain.head = nullptr;
		rcu_init();
		// Set directly instead of through rcu_scheduler_starting, which warns when two CPUs are
		// already online.
		rcu_scheduler_active = 1;
	}

	void TearDown() override
	{
		cpu_chain.head = nullptr;
		init_cpu_online(cpumask_of(0));
		init_cpu_possible(cpumask_of(0));
		init_cpu_present(cpumask_of(0));
		host_set_cpu(0);
	}

	// The RCU softirq of one CPU.
	static void softirq(int cpu)
	{
		// Per-CPU state follows the current CPU number, so the helper switches to the CPU, runs
		// its work and goes back to CPU 0. Tests can therefore count on being CPU 0 after each
		// helper.
		host_set_cpu(cpu);
		rcu_process_callbacks(nullptr);
		host_set_cpu(0);
	}

	// A context switch on the CPU, then its softirq.
	static void quiesce(int cpu)
	{
		// Both flavours are noted before the softirq, which is what reports them. This helps only
		// if the CPU already knows of the current grace period, hence the plain softirq calls
		// before many quiesce calls.
		rcu_sched_qs(cpu);
		rcu_bh_qs(cpu);
		softirq(cpu);
	}

	static void queue(cb *c, int cpu, void (*call)(rcu_head *, void (*)(rcu_head *)) = call_rcu)
	{
		host_set_cpu(cpu);
		call(&c->head, record);
		host_set_cpu(0);
	}

	// gpnum moves on when a grace period starts and completed catches up when it ends, so they
	// differ exactly while one is running. Only the sched flavour is looked at.
	static bool gp_in_progress() { return rcu_sched_state.completed != rcu_sched_state.gpnum; }
};

TEST_F(rcu, BootPrintsTheEngineAndEveryOnlineCpuOwesTheFirstGracePeriods)
{
	EXPECT_NE(host_log().find("Hierarchical RCU implementation.\n"), std::string::npos);
	// Bits 0 and 1 stand for the two online CPUs. CPUs 2 and 3 are possible but offline, so no
	// grace period may wait for them.
	EXPECT_EQ(rcu_sched_state.node[0].qsmaskinit, 0x3ul);
	EXPECT_EQ(rcu_bh_state.node[0].qsmaskinit, 0x3ul);
	EXPECT_FALSE(gp_in_progress());
	EXPECT_EQ(per_cpu(rcu_sched_data, 1).blimit, 10);
}

// Boot turns the scheduler on once, before a second CPU or any task switch: either would
// have let quiescent states be counted that never were.
TEST_F(rcu, SchedulerStartsWithOneCpuAndNoSwitchYetOrWarns)
{
	struct {
		unsigned long online;
		bool switched;
		bool warns;
	} cases[] = {
		{0x1, false, false},
		{0x3, false, true},
		{0x1, true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "online " << c.online << " switched " << c.switched);
		host_reset();
		boot(c.online);
		rcu_scheduler_active = 0;
		if (c.switched) {
			set_current_state(TASK_RUNNING);
			schedule();
		}
		// Clearing the log after the boot and the optional switch leaves only what
		// rcu_scheduler_starting prints for the warning check.
		host_log_clear();
		rcu_scheduler_starting();
		EXPECT_EQ(rcu_scheduler_active, 1);
		EXPECT_EQ(host_log().find("WARNING: at") != std::string::npos, c.warns);
	}
}

TEST_F(rcu, GracePeriodEndsOnlyAfterEveryCpuPassedAQuiescentState)
{
	cb a{{}, 1};
	queue(&a, 0);
	ASSERT_TRUE(gp_in_progress());
	EXPECT_EQ(rcu_sched_state.node[0].qsmask, 0x3ul);

	quiesce(0);
	EXPECT_EQ(rcu_sched_state.node[0].qsmask, 0x2ul);
	// CPU 0 has done its part, but the mask still holds 0x2 for CPU 1, so another softirq here
	// must not run the callback.
	softirq(0);
	EXPECT_TRUE(invoked.empty());

	// CPU 1 first notices the grace period; a quiescent state from before does not count.
	softirq(1);
	EXPECT_EQ(rcu_sched_state.node[0].qsmask, 0x2ul);
	quiesce(1);
	EXPECT_FALSE(gp_in_progress());
	EXPECT_TRUE(invoked.empty());

	// CPU 1 ended the grace period, yet the callback sits on the list of CPU 0, so it runs only in
	// that CPU's next softirq.
	softirq(0);
	EXPECT_EQ(invoked, std::vector<int>{1});
	EXPECT_EQ(invoked_on, std::vector<int>{0});
}

TEST_F(rcu, QuiescentStateOfAnEarlierGracePeriodIsNotCounted)
{
	// CPU 1 switches before the grace period starts and then stays busy.
	rcu_sched_qs(1);
	cb a{{}, 1};
	queue(&a, 0);
	quiesce(0);
	softirq(1);
	// The first softirq lets CPU 1 notice the new grace period, and the second would report a
	// quiescent state if the early one had survived. Bit 1 staying set shows that it was dropped.
	softirq(1);
	EXPECT_EQ(rcu_sched_state.node[0].qsmask, 0x2ul);
	EXPECT_TRUE(gp_in_progress());
}

TEST_F(rcu, CallbackQueuedDuringAGracePeriodWaitsForTheNextOne)
{
	cb a{{}, 1}, b{{}, 2};
	queue(&a, 0);
	long first = rcu_sched_state.gpnum;
	// Readers that began after the running grace period started may still see what b protects, so
	// b cannot share the grace period of a and needs number first + 1.
	queue(&b, 0);
	quiesce(0);
	softirq(1);
	quiesce(1);
	softirq(0);
	EXPECT_EQ(invoked, std::vector<int>{1});
	ASSERT_TRUE(gp_in_progress());
	EXPECT_EQ(rcu_sched_state.gpnum, first + 1);

	quiesce(0);
	softirq(1);
	quiesce(1);
	softirq(0);
	EXPECT_EQ(invoked, (std::vector<int>{1, 2}));
}

TEST_F(rcu, TickInUserModeNotesBothFlavoursAndRaisesTheSoftirq)
{
	cb a{{}, 1}, b{{}, 2};
	queue(&a, 0, call_rcu_sched);
	queue(&b, 0, call_rcu_bh);
	for (int cpu : {0, 1}) {
		// This softirq makes the CPU notice the grace period. Without it the quiescent state noted
		// by the tick would belong to an earlier one and be thrown away.
		softirq(cpu);
		host_set_cpu(cpu);
		// The second argument says that the tick hit user mode, where the CPU can be inside
		// neither a sched nor a bh reader.
		rcu_check_callbacks(cpu, 1);
		softirq(cpu);
	}
	softirq(0);
	EXPECT_EQ(invoked, (std::vector<int>{1, 2}));
}

TEST_F(rcu, TickInKernelModeNotesOnlyTheBhFlavour)
{
	cb a{{}, 1}, b{{}, 2};
	queue(&a, 0, call_rcu_sched);
	queue(&b, 0, call_rcu_bh);
	for (int cpu : {0, 1}) {
		softirq(cpu);
		host_set_cpu(cpu);
		rcu_check_callbacks(cpu, 0);
		softirq(cpu);
	}
	softirq(0);
	// A tick in kernel code may have interrupted a sched reader, so callback 1 keeps waiting while
	// the bh callback 2 is done.
	EXPECT_EQ(invoked, std::vector<int>{2});
}

TEST_F(rcu, BatchLimitGoesUnlimitedAboveTheHighMarkUntilTheLowMark)
{
	TearDown();
	boot(0x1);
	// Each first_batch includes the callback served by the first grace period. With 25 queued the
	// second grace period adds a batch of 10, giving 11. 10000 is not yet above the mark, whereas
	// 10001 lifts the limit, so 1 + 10000 run at once.
	struct {
		int queued;
		long blimit_after_queueing;
		size_t first_batch;
	} cases[] = {
		{25, 10, 11},
		{10000, 10, 11},
		{10001, 0x7fffffff, 10001},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.queued);
		TearDown();
		boot(0x1);
		std::vector<cb> cbs(c.queued);
		for (int i = 0; i < c.queued; i++) {
			cbs[i].id = i;
			queue(&cbs[i], 0);
		}
		rcu_data *rdp = &per_cpu(rcu_sched_data, 0);
		EXPECT_EQ(rdp->blimit, c.blimit_after_queueing);
		// The first grace period serves the callback that started it, the second the rest.
		quiesce(0);
		EXPECT_EQ(invoked.size(), 1u);
		quiesce(0);
		EXPECT_EQ(invoked.size(), c.first_batch);
		EXPECT_EQ(rdp->blimit, 10);
		// With 10000 queued, 9989 are left after the first batches and take about 1000 runs at 10
		// each, well inside the bound. The bound keeps a stuck queue from looping forever.
		for (int i = 0; i < 2000 && rdp->qlen; i++)
			softirq(0);
		EXPECT_EQ(invoked.size(), (size_t)c.queued);
		EXPECT_EQ(invoked.front(), 0);
		EXPECT_EQ(invoked.back(), c.queued - 1);
		EXPECT_EQ(rdp->qlen, 0);
	}
}

TEST_F(rcu, TicklessIdleCpuIsReportedByItsDynticksWithoutAnIpi)
{
	host_set_cpu(1);
	// CPU 1 goes idle before the callback is queued, so its dynticks counter already says idle
	// when the grace period begins.
	rcu_enter_nohz();
	host_set_cpu(0);

	cb a{{}, 1};
	queue(&a, 0);
	long gp = rcu_sched_state.gpnum;
	quiesce(0);
	EXPECT_TRUE(gp_in_progress());
	// Going one jiffy past the limit makes the next softirq on CPU 0 force the grace period
	// instead of waiting for CPU 1.
	jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
	softirq(0);
	EXPECT_GE(rcu_sched_state.completed, gp);
	EXPECT_EQ(per_cpu(rcu_sched_data, 1).resched_ipi, 0ul);
	EXPECT_GE(per_cpu(rcu_sched_data, 1).dynticks_fqs, 1ul);
	softirq(0);
	EXPECT_EQ(invoked, std::vector<int>{1});
}

TEST_F(rcu, BusyCpuThatNeverSchedulesIsKickedInTheForcingPhase)
{
	cb a{{}, 1};
	queue(&a, 0);
	long gp = rcu_sched_state.gpnum;
	quiesce(0);
	jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
	softirq(0);
	// The first forcing pass only records the dynticks counters and moves on to RCU_FORCE_QS. The
	// reschedule interrupt comes from the second pass, once CPU 1 has shown no progress against
	// that record.
	EXPECT_EQ(rcu_sched_state.signaled, RCU_FORCE_QS);
	EXPECT_EQ(per_cpu(rcu_sched_data, 1).resched_ipi, 0ul);
	jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
	softirq(0);
	EXPECT_EQ(per_cpu(rcu_sched_data, 1).resched_ipi, 1ul);
	EXPECT_EQ(host_smp_arch().reschedule_ipis, std::vector<int>{1});
	EXPECT_TRUE(gp_in_progress());

	// An interrupt from idle then counts as progress of its dynticks counter.
	host_set_cpu(1);
	rcu_enter_nohz();
	host_set_cpu(0);
	jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
	softirq(0);
	EXPECT_GE(rcu_sched_state.completed, gp);
	softirq(0);
	EXPECT_EQ(invoked, std::vector<int>{1});
}

TEST_F(rcu, CallbacksOfADeadCpuRunOnTheCpuThatHandledItsDeath)
{
	cb a{{}, 7};
	queue(&a, 1);
	host_set_cpu(1);
	// The dying event is delivered as CPU 1 while it is still marked online, and the dead event as
	// CPU 0 afterwards. The callback moves between the two, which the qlen of 1 on CPU 0 confirms.
	rcu_cpu_notify(nullptr, CPU_DYING, (void *)1L);
	set_cpu_online(1, false);
	host_set_cpu(0);
	rcu_cpu_notify(nullptr, CPU_DEAD, (void *)1L);
	EXPECT_EQ(rcu_sched_state.node[0].qsmaskinit, 0x1ul);
	EXPECT_EQ(per_cpu(rcu_sched_data, 0).qlen, 1);

	// The grace period CPU 1 still owed is forced through as offline.
	for (int i = 0; i < 4 && invoked.empty(); i++) {
		quiesce(0);
		jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
		softirq(0);
	}
	EXPECT_EQ(invoked, std::vector<int>{7});
	EXPECT_EQ(invoked_on, std::vector<int>{0});
}

TEST_F(rcu, IrqFromIdleFlipsDynticksAndQueuedCallbacksAskForTheTick)
{
	rcu_dynticks *d = &per_cpu(rcu_dynticks, 0);
	rcu_enter_nohz();
	// An even counter means idle and an odd one means active. Only the outermost interrupt flips
	// it, so the nested enter and exit in the middle leave it odd.
	EXPECT_EQ(d->dynticks % 2, 0);
	EXPECT_EQ(d->dynticks_nesting, 0);
	rcu_irq_enter();
	EXPECT_EQ(d->dynticks % 2, 1);
	rcu_irq_enter();
	rcu_irq_exit();
	EXPECT_EQ(d->dynticks % 2, 1);
	rcu_irq_exit();
	EXPECT_EQ(d->dynticks % 2, 0);
	rcu_exit_nohz();
	EXPECT_EQ(d->dynticks % 2, 1);
	EXPECT_EQ(d->dynticks_nesting, 1);
	EXPECT_EQ(rcu_needs_cpu(0), 0);
	cb a{{}, 1};
	queue(&a, 0);
	EXPECT_EQ(rcu_needs_cpu(0), 1);
	EXPECT_EQ(host_warnings(), 0);
}

TEST_F(rcu, SynchronizeWithOneCpuOnlineReturnsAtOnce)
{
	set_cpu_online(1, false);
	long before = rcu_batches_completed();
	// With a single CPU online, a caller that may block is itself a quiescent state, so both calls
	// return without starting a grace period and the batch count stays put.
	synchronize_sched();
	synchronize_rcu_bh();
	EXPECT_EQ(rcu_batches_completed(), before);
}

TEST_F(rcu, BarrierWaitsForCallbacksQueuedBeforeIt)
{
	TearDown();
	boot(0x1);
	cb a{{}, 1};
	queue(&a, 0);
	bool done = false;
	// The barrier sleeps until its callbacks have run, and only the test thread can drive the
	// grace periods, so it needs a task of its own. The flag is shared between the two, hence the
	// atomic accesses.
	fake_task *t = fake_task_start("barrier", [&] {
		rcu_barrier();
		__atomic_store_n(&done, true, __ATOMIC_SEQ_CST);
	});
	// Waiting until the task sleeps proves that the barrier is blocked. Without it, done could be
	// false merely because the task had not started yet.
	fake_task_wait_sleeping(t);
	EXPECT_FALSE(__atomic_load_n(&done, __ATOMIC_SEQ_CST));
	EXPECT_TRUE(invoked.empty());
	for (int i = 0; i < 4; i++)
		quiesce(0);
	fake_task_join(t);
	EXPECT_TRUE(done);
	EXPECT_EQ(invoked, std::vector<int>{1});
}

// Between a CPU's dying and dead events its callbacks wait in the orphanage: a barrier
// taken then must adopt and wait for them too.
TEST_F(rcu, BarrierWaitsForTheCallbacksOfACpuThatIsGoingDown)
{
	cb a{{}, 7};
	queue(&a, 1);
	host_set_cpu(1);
	rcu_cpu_notify(nullptr, CPU_DYING, (void *)1L);
	set_cpu_online(1, false);
	host_set_cpu(0);
	bool done = false;
	fake_task *t = fake_task_start("barrier", [&] {
		rcu_barrier();
		__atomic_store_n(&done, true, __ATOMIC_SEQ_CST);
	});
	fake_task_wait_sleeping(t);
	EXPECT_TRUE(invoked.empty());
	// CPU 1 is offline and cannot report for itself, so time is moved on in each round to let CPU
	// 0 force the grace period. The loop stops as soon as the barrier returns.
	for (int i = 0; i < 8 && !__atomic_load_n(&done, __ATOMIC_SEQ_CST); i++) {
		quiesce(0);
		jiffies_64 = jiffies_64 + RCU_JIFFIES_TILL_FORCE_QS + 1;
		softirq(0);
	}
	fake_task_join(t);
	EXPECT_TRUE(done);
	EXPECT_EQ(invoked, std::vector<int>{7});
	EXPECT_EQ(invoked_on, std::vector<int>{0});
}

}  // namespace
