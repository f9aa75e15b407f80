// The performance-event core on CPU 0's context: groups put on a one-counter back end and
// rotated at the tick, exclusive and pinned groups, removed leaders, and the software overflow
// path with its elapsed periods and throttling.
#include <gtest/gtest.h>

#include <asm/ptrace.h>
#include <quorv/err.h>
#include <quorv/kernel.h>
#include <quorv/perf_event.h>
#include <quorv/sched.h>
#include <quorv/slab.h>

#include "../../../kernel/perf_event_internal.h"

namespace {

// One counter: the first event to ask gets it.
perf_event *counter_owner;
// Refusing with -EAGAIN while the counter is held is what makes the core leave a group waiting, so
// the rotation tests can see turns.
int one_counter_enable(perf_event *event)
{
	if (counter_owner)
		return -EAGAIN;
	counter_owner = event;
	return 0;
}
void one_counter_disable(perf_event *event)
{
	// An event that never got the counter must not release it for the real owner.
	if (counter_owner == event)
		counter_owner = nullptr;
}
void one_counter_read(perf_event *) {}
// Reads do nothing, so hardware events here show scheduling state but no counts. The throttling
// test uses a software event and does not need the null unthrottle.
const struct pmu one_counter = {
	.enable = one_counter_enable,
	.disable = one_counter_disable,
	.read = one_counter_read,
	.unthrottle = nullptr,
};

class perf_core : public ::testing::Test {
protected:
	// This context outlives a test, so an event left on it would disturb the next one.
	perf_event_context *ctx = nullptr;
	std::vector<perf_event *> opened;
	system_states saved_state = system_state;

	void SetUp() override
	{
		perf_event_init();
		ctx = &per_cpu(perf_cpu_context, 0).ctx;
		counter_owner = nullptr;
		system_state = SYSTEM_RUNNING;
	}
	void TearDown() override
	{
		// Members are opened after their leader, so going backwards takes them out before it. A
		// leader that a test has already removed passes through here again, so removal has to
		// accept an event that is off the context.
		for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
			perf_event_remove_from_context(*it);
			free_event(*it);
		}
		system_state = saved_state;
	}

	// An event of CPU 0; hardware ones count on the one-counter back end.
	perf_event *open(bool hardware, u64 flags = 0, perf_event *leader = nullptr, u64 period = 0)
	{
		perf_event_attr attr = {};
		// Hardware events are also allocated as page-fault events, so allocation needs no real
		// counter back end; type and pmu are swapped afterwards.
		attr.type = PERF_TYPE_SOFTWARE;
		attr.size = sizeof(attr);
		attr.config = PERF_COUNT_SW_PAGE_FAULTS;
		attr.sample_period = period;
		// Bits 1 and 2 of flags are the PINNED and EXCLUSIVE constants defined below the class.
		attr.pinned = (flags & 1) != 0;
		attr.exclusive = (flags & 2) != 0;
		// The event keeps a reference on the context, taken before it is created.
		get_ctx(ctx);
		perf_event *e = perf_event_alloc(&attr, 0, ctx, leader, nullptr, GFP_KERNEL);
		EXPECT_FALSE(IS_ERR(e));
		if (hardware) {
			e->attr.type = PERF_TYPE_RAW;
			// The swap must come before the installation, which may enable the event at once
			// through its pmu.
			e->pmu = &one_counter;
		}
		mutex_lock(&ctx->mutex);
		perf_install_in_context(ctx, e, 0);
		mutex_unlock(&ctx->mutex);
		// TearDown frees what is listed here, so a test that frees an event itself must also pop
		// it or it is freed twice.
		opened.push_back(e);
		return e;
	}
	void tick() { perf_event_task_tick(current, 0); }
	static bool on(perf_event *e) { return e->state == PERF_EVENT_STATE_ACTIVE; }
};

constexpr u64 PINNED = 1, EXCLUSIVE = 2;

TEST_F(perf_core, GroupsTakeTurnsOnOneCounter)
{
	perf_event *a = open(true);
	perf_event *b = open(true);
	struct {
		bool a_on, b_on;
	} const turns[] = {{true, false}, {false, true}, {true, false}, {false, true}};
	for (size_t i = 0; i < std::size(turns); i++) {
		// The state is checked before the tick, so turn 0 is the state straight after opening,
		// when the first event holds the counter.
		EXPECT_EQ(on(a), turns[i].a_on) << "turn " << i;
		EXPECT_EQ(on(b), turns[i].b_on) << "turn " << i;
		tick();
	}
}

TEST_F(perf_core, ExclusiveGroupKeepsHardwareOff)
{
	perf_event *excl = open(true, EXCLUSIVE);
	perf_event *other = open(true);
	perf_event *soft = open(false);
	bool excl_ran = false, other_ran = false;
	for (int i = 0; i < 4; i++) {
		EXPECT_FALSE(on(excl) && on(other)) << "tick " << i;
		// The software event needs no counter, so neither group may push it out.
		EXPECT_TRUE(on(soft)) << "tick " << i;
		excl_ran |= on(excl);
		other_ran |= on(other);
		tick();
	}
	EXPECT_TRUE(excl_ran);
	EXPECT_TRUE(other_ran);
}

TEST_F(perf_core, PinnedGroupThatCannotFitIsInError)
{
	perf_event *leader = open(true, PINNED);
	EXPECT_TRUE(on(leader));
	// The member asks for a second counter that does not exist, so the group as a whole no longer
	// fits. A pinned group then goes into error instead of waiting for a turn.
	open(true, 0, leader);
	EXPECT_EQ(leader->state, PERF_EVENT_STATE_ERROR);
	tick();
	EXPECT_EQ(leader->state, PERF_EVENT_STATE_ERROR) << "skipped until enabled again";
}

TEST_F(perf_core, MemberAddedToAnInactiveGroupWaits)
{
	perf_event *busy = open(true);
	perf_event *leader = open(true);
	EXPECT_FALSE(on(leader));
	// The member could count by itself, but a group runs as a whole, so it waits for its leader to
	// get the counter at the next rotation.
	perf_event *member = open(false, 0, leader);
	EXPECT_EQ(member->state, PERF_EVENT_STATE_INACTIVE);
	tick();
	EXPECT_TRUE(on(leader));
	EXPECT_TRUE(on(member));
	EXPECT_FALSE(on(busy));
}

TEST_F(perf_core, RemovedLeaderFreesItsMembers)
{
	perf_event *leader = open(false);
	perf_event *m1 = open(false, 0, leader);
	perf_event *m2 = open(false, 0, leader);
	EXPECT_EQ(leader->nr_siblings, 2);
	mutex_lock(&ctx->mutex);
	perf_event_remove_from_context(leader);
	mutex_unlock(&ctx->mutex);
	for (perf_event *m : {m1, m2}) {
		// Each former member must lead itself and stand on the context's own group list, or the
		// scheduler would no longer find it.
		EXPECT_EQ(m->group_leader, m);
		bool listed = false;
		perf_event *g;
		list_for_each_entry(g, &ctx->group_list, group_entry)
			listed |= g == m;
		EXPECT_TRUE(listed);
	}
	EXPECT_EQ(leader->nr_siblings, 0);
}

pt_regs user_regs()
{
	pt_regs regs = {};
	// The low two bits of the selector are the privilege level: 0x73 gives 3, user mode.
	regs.cs = 0x73;
	regs.ip = 0x8048000;
	return regs;
}

TEST_F(perf_core, ElapsedPeriodsOfOneOccurrence)
{
	// The count left runs up from minus the period and overflows on reaching 0. For period 10 and
	// 25 occurrences, -10 + 25 = 15, which is (10 + 15) / 10 = 2 overflows, leaving 15 - 20 = -5.
	// Exactly 10 occurrences reach 0: one overflow and a full period of -10 again.
	struct {
		u64 period, nr;
		u64 overflows;
		s64 left;
	} const cases[] = {
		{10, 25, 2, -5},
		{10, 9, 0, -1},
		{10, 10, 1, -10},
		{1, 3, 3, -1},
	};
	for (const auto &c : cases) {
		perf_event *e = open(false, 0, nullptr, c.period);
		pt_regs regs = user_regs();
		__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, c.nr, 0, &regs, 0);
		EXPECT_EQ(atomic64_read(&e->count), c.nr) << c.period << "/" << c.nr;
		EXPECT_EQ(e->hw.interrupts, c.overflows) << c.period << "/" << c.nr;
		EXPECT_EQ((s64)atomic64_read(&e->hw.period_left), c.left) << c.period << "/" << c.nr;
		perf_event_remove_from_context(e);
		free_event(e);
		// The event is already freed, so it leaves the list before TearDown walks it.
		opened.pop_back();
	}
}

TEST_F(perf_core, ThrottledAtThe401stOverflowOfATick)
{
	// With a period of 1 each occurrence is an overflow, so the occurrence counts below are
	// overflow counts.
	perf_event *e = open(false, 0, nullptr, 1);
	pt_regs regs = user_regs();
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 399, 0, &regs, 0);
	EXPECT_EQ(e->hw.interrupts, 399u);
	// The first of these ten is overflow 400, still allowed; the second is the 401st and replaces
	// the tally with the throttle mark.
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 10, 0, &regs, 0);
	EXPECT_EQ(e->hw.interrupts, PERF_THROTTLED);
	u64 count = atomic64_read(&e->count);
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 5, 0, &regs, 0);
	EXPECT_EQ(e->hw.interrupts, PERF_THROTTLED) << "no sample while throttled";
	EXPECT_EQ(atomic64_read(&e->count), count + 5) << "still counting";
	perf_ctx_adjust_freq(ctx);
	EXPECT_EQ(e->hw.interrupts, 0u) << "the tick lifts it";
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &regs, 0);
	EXPECT_EQ(e->hw.interrupts, 1u);
}

// A frequency event steps its period towards its rate from overflows less than one tick of
// 4000250 ns apart; the clock stands at 0 here, so the last overflow is set that far back.
TEST_F(perf_core, FrequencyEventStepsItsPeriodWithinATick)
{
	// The wanted period is the overflow rate times the current period over the wanted frequency,
	// and the step is (difference + 7) / 8. At 4000100 ns the rate is 249/s, so 249 * 8000 / 1000
	// = 1992, and (1992 - 8000 + 7) / 8 = -750 gives 7250. The same rounding makes the first case
	// 7501, not 7500.
	struct {
		u64 since_last;
		u64 period;
	} const cases[] = {
		{2000000, 7501},  // 500/s wanted 4000: an eighth of the way
		{4000100, 7250},  // still inside the tick
		{4000250, 8000},  // a whole tick: left alone
	};
	for (const auto &c : cases) {
		perf_event *e = open(false);
		// Frequency mode is set after the installation, so the event starts as a plain one and the
		// fields below are exactly what the overflow sees.
		e->attr.freq = 1;
		e->attr.sample_freq = 1000;
		e->hw.sample_period = 8000;
		// With the clock at 0 this wraps below zero; subtracting it from the clock again wraps
		// back to since_last.
		e->hw.freq_stamp = perf_clock() - c.since_last;
		perf_sample_data data = {};
		pt_regs regs = user_regs();
		perf_event_overflow(e, 0, &data, &regs);
		EXPECT_EQ(e->hw.sample_period, c.period) << c.since_last << " ns";
		perf_event_remove_from_context(e);
		free_event(e);
		opened.pop_back();
	}
}

TEST_F(perf_core, ExcludedModesAreNotCounted)
{
	perf_event *e = open(false);
	e->attr.exclude_user = 1;
	pt_regs regs = user_regs();
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &regs, 0);
	EXPECT_EQ(atomic64_read(&e->count), 0u);
	// Privilege level 0 is kernel mode, which exclude_user does not filter, so this occurrence
	// counts.
	regs.cs = 0x60;
	__perf_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, &regs, 0);
	EXPECT_EQ(atomic64_read(&e->count), 1u);
}

}  // namespace
