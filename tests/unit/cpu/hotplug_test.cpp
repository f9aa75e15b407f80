// CPU hot-plug: the CPU masks, the notifier chain in priority order, and bringing a CPU up
// with the rollback a refusal or a failed start asks for.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "smp_arch_host.h"

#include <asm/irqflags.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>

namespace {

// Runs cpu_up() and the CPU notifier chain on a simulated machine, where host_smp_arch() decides
// how the start of a CPU ends and records the CPUs started. Three recorders with priorities 10, 5
// and 0 append what they receive to one shared list, which tests compare with the sequence they
// expect. A recorder can refuse chosen events, which shows how far a rollback reaches. The chain,
// the masks and the list are globals, so SetUp resets them, and one test calls it again between
// its cases.
struct seen {
	int who;
	unsigned long event;
	long cpu;
	bool operator==(const seen &) const = default;
};

std::ostream &operator<<(std::ostream &os, const seen &s)
{
	return os << "{" << s.who << " " << std::hex << s.event << std::dec << " cpu" << s.cpu << "}";
}

std::vector<seen> events;

// A callback that records what it saw and refuses the events in its refuse list.
struct recorder {
	// Must stay the first member: record() casts the notifier_block pointer it receives straight
	// to a recorder.
	notifier_block nb;
	int who;
	std::vector<unsigned long> refuse;
};

int record(notifier_block *nb, unsigned long event, void *hcpu)
{
	recorder *r = (recorder *)nb;
	// Recorded before the refuse list is consulted, so a refused event still appears in the list.
	// The CPU number travels in the pointer value itself.
	events.push_back({r->who, event, (long)hcpu});
	for (unsigned long e : r->refuse)
		if (e == event)
			return NOTIFY_BAD;
	return NOTIFY_OK;
}

class hotplug : public testing::Test {
protected:
	recorder a{{record, nullptr, 10}, 1, {}};
	recorder b{{record, nullptr, 5}, 2, {}};
	recorder c{{record, nullptr, 0}, 3, {}};

	void SetUp() override
	{
		events.clear();
		// Also needed when a test calls SetUp() again, as the same recorders are then still linked
		// and are about to be registered anew.
		cpu_chain.head = nullptr;
		nr_cpu_ids = NR_CPUS;
		// CPUs 0 to 3 are possible and present, but only CPU 0 starts online.
		cpumask four = {{0xf}};
		init_cpu_possible(&four);
		init_cpu_present(&four);
		init_cpu_online(cpumask_of(0));
		// A CPU brought up by an earlier test would otherwise still count as active.
		for (int i = 1; i < NR_CPUS; i++)
			set_cpu_active(i, false);
		cpu_hotplug_disabled = 0;
		cpumask_clear(&frozen_cpus);
		// Registered out of order: the chain keeps them by priority.
		register_cpu_notifier(&c.nb);
		register_cpu_notifier(&a.nb);
		register_cpu_notifier(&b.nb);
	}

	// The recorders die with the fixture, so the global chain must not keep pointing at them.
	void TearDown() override { cpu_chain.head = nullptr; }
};

TEST_F(hotplug, MasksAreSetBitByBitOrCopiedWhole)
{
	// 0x5 is CPUs 0 and 2; adding 1 and removing 2 leaves 0x3.
	cpumask m = {{0x5}};
	init_cpu_online(&m);
	EXPECT_TRUE(cpu_online(0));
	EXPECT_FALSE(cpu_online(1));
	EXPECT_TRUE(cpu_online(2));
	set_cpu_online(1, true);
	set_cpu_online(2, false);
	EXPECT_EQ(cpumask_bits(cpu_online_mask)[0], 0x3ul);
	EXPECT_EQ(num_online_cpus(), 2u);

	// Walks stop at nr_cpu_ids.
	cpumask all = {{0xffffffff}};
	init_cpu_possible(&all);
	nr_cpu_ids = 3;
	int cpu, n = 0;
	for_each_possible_cpu(cpu)
		n++;
	EXPECT_EQ(n, 3);
	nr_cpu_ids = NR_CPUS;

	// 0xa is CPUs 1 and 3, 0x7 is CPUs 0 to 2, so they share only CPU 1. The search begins after
	// the CPU given: -1 finds 1, and from 1 nothing is left, which gives NR_CPUS.
	cpumask odd = {{0xa}}, low = {{0x7}};
	EXPECT_EQ(cpumask_next_and(-1, &odd, &low), 1);
	EXPECT_EQ(cpumask_next_and(1, &odd, &low), NR_CPUS);
	EXPECT_EQ(cpumask_any_but(&odd, 1), 3);
	EXPECT_GE(cpumask_any_but(cpumask_of(4), 4), NR_CPUS);
}

TEST_F(hotplug, UpSendsPrepareThenOnlineInPriorityOrder)
{
	host_smp_arch().cpu_up_result = 0;
	host_smp_arch().online_on_up = true;
	ASSERT_EQ(cpu_up(2), 0);
	const std::vector<seen> want = {
		{1, CPU_UP_PREPARE, 2}, {2, CPU_UP_PREPARE, 2}, {3, CPU_UP_PREPARE, 2},
		{1, CPU_ONLINE, 2}, {2, CPU_ONLINE, 2}, {3, CPU_ONLINE, 2},
	};
	EXPECT_EQ(events, want);
	EXPECT_TRUE(cpu_online(2));
	EXPECT_TRUE(cpu_active(2));
}

TEST_F(hotplug, RefusedPrepareCancelsOnlyThoseCalledBefore)
{
	// The first recorder has prepared by then and is the only one cancelled; the refusing one gets
	// no cancel, and the third hears nothing at all.
	b.refuse = {CPU_UP_PREPARE};
	EXPECT_EQ(cpu_up(1), -EINVAL);
	const std::vector<seen> want = {
		{1, CPU_UP_PREPARE, 1}, {2, CPU_UP_PREPARE, 1}, {1, CPU_UP_CANCELED, 1},
	};
	EXPECT_EQ(events, want);
	EXPECT_TRUE(host_smp_arch().cpus_started.empty()) << "a refused CPU is not started";
	EXPECT_NE(host_log().find("_cpu_up: attempt to bring up CPU 1 failed\n"), std::string::npos);
	EXPECT_FALSE(cpu_online(1));
}

TEST_F(hotplug, FailedStartCancelsEveryonePrepared)
{
	// Here every recorder has agreed before the start fails, so all three are cancelled, and the
	// caller gets the start's own error instead of -EINVAL.
	host_smp_arch().cpu_up_result = -EIO;
	EXPECT_EQ(cpu_up(1), -EIO);
	const std::vector<seen> want = {
		{1, CPU_UP_PREPARE, 1}, {2, CPU_UP_PREPARE, 1}, {3, CPU_UP_PREPARE, 1},
		{1, CPU_UP_CANCELED, 1}, {2, CPU_UP_CANCELED, 1}, {3, CPU_UP_CANCELED, 1},
	};
	EXPECT_EQ(events, want);
	EXPECT_FALSE(cpu_active(1));
}

TEST_F(hotplug, UpRefusesCpusItCannotBring)
{
	struct up_case {
		const char *what;
		unsigned int cpu;
		void (*arrange)();
		int result;
	};
	const up_case cases[] = {
		{"not possible", 9, [] {}, -EINVAL},
		{"beyond every mask", 40, [] {}, -EINVAL},
		{"online already", 0, [] {}, -EINVAL},
		{"not present", 3, [] { set_cpu_present(3, false); }, -EINVAL},
		{"hot-plug disabled", 1, [] { cpu_hotplug_disabled = 1; }, -EBUSY},
	};
	for (const up_case &c : cases) {
		// Undoes the previous case's arrangement, such as CPU 3 missing from the present mask, and
		// empties the event list.
		SetUp();
		c.arrange();
		EXPECT_EQ(cpu_up(c.cpu), c.result) << c.what;
		EXPECT_TRUE(events.empty()) << c.what;
	}
	EXPECT_NE(host_log().find("<3>can't online cpu 9 because it is not configured as may-hotadd at boot time\n"),
		  std::string::npos);
}

TEST_F(hotplug, StartingIsFrozenForCpusTakenDownForSuspend)
{
	notify_cpu_starting(1);
	cpumask_set_cpu(2, &frozen_cpus);
	notify_cpu_starting(2);
	// Three recorders hear two calls, so index 3 is the first event of the second call.
	ASSERT_EQ(events.size(), 6u);
	EXPECT_EQ(events[0], (seen{1, CPU_STARTING, 1}));
	EXPECT_EQ(events[3], (seen{1, CPU_STARTING_FROZEN, 2}));
}

TEST_F(hotplug, UnregisteredCallbacksHearNothing)
{
	unregister_cpu_notifier(&b.nb);
	notify_cpu_starting(1);
	const std::vector<seen> want = {{1, CPU_STARTING, 1}, {3, CPU_STARTING, 1}};
	EXPECT_EQ(events, want);
}

int reader_in_callback(notifier_block *, unsigned long, void *)
{
	// The hot-plug writer itself takes the reader lock without waiting for itself.
	get_online_cpus();
	put_online_cpus();
	// Reached only once the lock calls have returned; the mark 9 belongs to no recorder.
	events.push_back({9, 0, 0});
	return NOTIFY_OK;
}

TEST_F(hotplug, WriterTakesTheReaderLockWithoutDeadlock)
{
	// Priority 20 puts it ahead of the recorders, so its mark must be the first event.
	notifier_block reader = {reader_in_callback, nullptr, 20};
	register_cpu_notifier(&reader);
	// Readers nest, and each get is paired with a put before cpu_up(), since a reader still
	// counted would keep the writer waiting.
	get_online_cpus();
	get_online_cpus();
	put_online_cpus();
	put_online_cpus();
	host_smp_arch().cpu_up_result = 0;
	host_smp_arch().online_on_up = true;
	EXPECT_EQ(cpu_up(1), 0);
	EXPECT_EQ(events.front(), (seen{9, 0, 0}));
}

}  // namespace
