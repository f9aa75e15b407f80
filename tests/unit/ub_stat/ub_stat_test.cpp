// The host's calls on beancounters (setluid, setublimit, ubstat), statistics periods with
// their notices, and the choice of the beancounter an OOM episode searches first.
#include <gtest/gtest.h>

#include "capable_host.h"
#include "host_kernel.h"

#include <quorv/beancounter.h>
#include <quorv/cpu.h>
#include <quorv/errno.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/timer.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>

#include <vector>

namespace {

// The tests' fixed clock, 1000 seconds in jiffies: GETTIME is expected to read 1000, and a timer
// set to NOW + 100 * HZ is 100 seconds away.
constexpr unsigned long NOW = 1000 * HZ;

// Does nothing on expiry, so a statistics period ends only where a test calls
// ubstat_close_period() itself.
void no_wakeup(unsigned long) {}

// Each test starts from a rebuilt beancounter list, a fresh statistics period and no notices. All
// of these are globals, as are the clock and the current task's fields, so SetUp saves what the
// process needs back and TearDown restores it.
class UbStatTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		task_struct *t = current;
		saved_exec = t->exec_ub;
		saved_bc = t->task_bc;
		saved_ve = t->ve_task_info.exec_env;
		saved_jiffies = jiffies_64;
		// Setluid and ubstat answer -EPERM to a task whose exec_env is not ve0, so the tests begin
		// inside it.
		t->ve_task_info.exec_env = &ve0;
		num_physpages = 0x8000;
		INIT_LIST_HEAD(&ub_list_head);
		ub_count = 0;
		ub_init_early();
		__ub_init_defaults(200);

		// Static, so init_timers() runs once per process, while the CPU's timers are prepared
		// again for every test.
		static bool timers_ready;
		if (!timers_ready) {
			init_timers();
			timers_ready = true;
		}
		jiffies_64 = NOW;
		ASSERT_EQ(timer_cpu_notify(&timers_nb, CPU_UP_PREPARE, (void *)0L), NOTIFY_OK);
		setup_timer(&ubs_timer, no_wakeup, 0);
		ubs_start_time = ubs_end_time = 0;
		ubs_min_interval = UBS_MAX_INTERVAL;
		INIT_LIST_HEAD(&ubs_notify_list);
		// The notice test checks which signals are pending, so none may be left from before.
		sigemptyset(&current->pending.signal);
	}
	void TearDown() override
	{
		// Drop any notice left, with its task reference.
		while (!list_empty(&ubs_notify_list)) {
			auto *n = list_entry(ubs_notify_list.next, ub_stat_notify, list);
			list_del(&n->list);
			put_task_struct(n->task);
			kfree(n);
		}
		// A request or a closed period may have left the timer queued; it has to be off the queue
		// before the next SetUp initialises it again.
		del_timer(&ubs_timer);
		sigemptyset(&current->pending.signal);
		for (user_beancounter *ub : held)
			put_beancounter(ub);
		task_struct *t = current;
		// What setluid moved in goes back.
		if (t->exec_ub != saved_exec && t->exec_ub)
			put_beancounter(t->exec_ub);
		// fork_sub holds its own reference, so it is compared and dropped apart from exec_ub even
		// when both name the same beancounter.
		if (t->task_bc.fork_sub != saved_bc.fork_sub && t->task_bc.fork_sub)
			put_beancounter(t->task_bc.fork_sub);
		// Deferred work and RCU callbacks started by the puts above finish here, before the next
		// SetUp starts the list and count over.
		flush_scheduled_work();
		rcu_barrier();
		t->exec_ub = saved_exec;
		t->task_bc = saved_bc;
		t->ve_task_info.exec_env = saved_ve;
		jiffies_64 = saved_jiffies;
	}
	// Finds or creates the beancounter; the reference it gets stays in held until TearDown puts
	// it.
	user_beancounter *make(uid_t id)
	{
		user_beancounter *ub = get_beancounter_byuid(id, 1);
		EXPECT_NE(ub, nullptr);
		held.push_back(ub);
		return ub;
	}
	static long ubstat(int func, uid_t id, const void *req, void *buf, long size)
	{
		return sys_ubstat(func, id, (unsigned long)req, buf, size);
	}
	int notices() const
	{
		int n = 0;
		for (list_head *l = ubs_notify_list.next; l != &ubs_notify_list; l = l->next)
			n++;
		return n;
	}

	std::vector<user_beancounter *> held;
	user_beancounter *saved_exec;
	task_beancounter saved_bc;
	ve_struct *saved_ve;
	u64 saved_jiffies;
};

// The pair that ubstat reads through req: seconds, then the signal to send when the period closes.
// Signal 0 registers nothing and cancels an earlier request.
struct Request {
	s32 interval, signum;
};

// One setublimit call. With result 0 the named resource must take barrier and limit; with any
// other result nothing may change.
struct LimitCase {
	const char *what;
	bool capable;
	uid_t uid;
	unsigned long resource;
	unsigned long barrier, limit;
	bool null_limits;
	long result;
};

// Longs have 32 bits here, so 0x80000000 and 0xffffffff are negative. A barrier above its limit is
// accepted. The last row breaks two rules at once, and -EFAULT shows that the limits are read
// before the privilege is checked.
const LimitCase limit_cases[] = {
	{"set", true, 101, UB_NUMPROC, 5, 7, false, 0},
	{"barrier above limit", true, 101, UB_NUMFILE, 9, 3, false, 0},
	{"last resource", true, 101, UB_SWAPPAGES, 1, 1, false, 0},
	{"no such beancounter", true, 4242, UB_NUMPROC, 5, 7, false, -ENOENT},
	{"resource 25", true, 101, UB_RESOURCES, 5, 7, false, -EINVAL},
	{"negative barrier", true, 101, UB_NUMPROC, 0x80000000UL, 7, false, -EINVAL},
	{"negative limit", true, 101, UB_NUMPROC, 5, 0xffffffffUL, false, -EINVAL},
	{"unprivileged", false, 101, UB_NUMPROC, 5, 7, false, -EPERM},
	{"fault before privilege", false, 101, UB_NUMPROC, 5, 7, true, -EFAULT},
};

TEST_F(UbStatTest, SetublimitStoresOnlyBarrierAndLimit)
{
	user_beancounter *ub = make(101);
	for (const LimitCase &c : limit_cases) {
		SCOPED_TRACE(c.what);
		ubparm saved[UB_RESOURCES];
		// Nonzero values, so that a store overwriting the whole record would show in held or
		// failcnt.
		ub->ub_parms[UB_NUMPROC].held = 3;
		ub->ub_parms[UB_NUMPROC].failcnt = 2;
		// Taken anew for each row, because the rows that succeed leave their limits behind for the
		// next ones.
		memcpy(saved, ub->ub_parms, sizeof(saved));
		host_set_capable(c.capable);
		unsigned long limits[2] = {c.barrier, c.limit};
		EXPECT_EQ(sys_setublimit(c.uid, c.resource, c.null_limits ? nullptr : limits), c.result);
		host_set_capable(true);
		for (int r = 0; r < UB_RESOURCES; r++) {
			const ubparm &p = ub->ub_parms[r];
			bool set = c.result == 0 && (unsigned long)r == c.resource;
			EXPECT_EQ(p.barrier, set ? c.barrier : saved[r].barrier) << r;
			EXPECT_EQ(p.limit, set ? c.limit : saved[r].limit) << r;
			EXPECT_EQ(p.held, saved[r].held) << r;
			EXPECT_EQ(p.failcnt, saved[r].failcnt) << r;
		}
	}
	// It never creates one.
	EXPECT_EQ(get_beancounter_byuid(4242, 0), nullptr);
}

int newubc_answer;
// Answers only the question about a new beancounter and passes any other event's earlier result
// on. As the test shows, answer 1 leaves fork_sub alone and answer 2 makes setluid fail with
// -ENOBUFS.
int newubc_hook(vnotifier_block *, unsigned long event, void *, int old_ret)
{
	return event == VIRTINFO_NEWUBC ? newubc_answer : old_ret;
}

TEST_F(UbStatTest, SetluidMovesExecAndChildren)
{
	task_struct *t = current;
	EXPECT_EQ(sys_setluid((uid_t)-1), -EINVAL);
	host_set_capable(false);
	EXPECT_EQ(sys_setluid(101), -EPERM);
	host_set_capable(true);
	ve_struct other = {};
	t->ve_task_info.exec_env = &other;
	EXPECT_EQ(sys_setluid(101), -EPERM);
	t->ve_task_info.exec_env = &ve0;
	// Looked up without the create flag: the refused calls must not have made 101.
	EXPECT_EQ(get_beancounter_byuid(101, 0), nullptr);

	user_beancounter *task_ub = t->task_bc.task_ub;
	ASSERT_EQ(sys_setluid(101), 0);
	user_beancounter *ub = t->exec_ub;
	ASSERT_NE(ub, nullptr);
	EXPECT_EQ(ub->ub_uid, 101u);
	EXPECT_EQ(ub->parent, nullptr);
	EXPECT_EQ(t->task_bc.fork_sub, ub);
	EXPECT_EQ(t->task_bc.task_ub, task_ub);
	EXPECT_EQ(sys_getluid(), 101);
	// One reference in each field.
	EXPECT_EQ(ub->ub_refcount.counter, 2);

	// A hook may keep the children with the old beancounter, or refuse the new one.
	vnotifier_block nb = {};
	nb.notifier_call = newubc_hook;
	virtinfo_notifier_register(VITYPE_GENERAL, &nb);
	newubc_answer = 1;
	ASSERT_EQ(sys_setluid(102), 0);
	EXPECT_EQ(t->exec_ub->ub_uid, 102u);
	EXPECT_EQ(t->task_bc.fork_sub, ub);
	newubc_answer = 2;
	EXPECT_EQ(sys_setluid(103), -ENOBUFS);
	EXPECT_EQ(t->exec_ub->ub_uid, 102u);
	virtinfo_notifier_unregister(VITYPE_GENERAL, &nb);
	// exec_ub back on 101, so that TearDown drops each field's reference once.
	user_beancounter *u102 = t->exec_ub;
	t->exec_ub = ub;
	// Since the move to 102, only fork_sub holds 101, with one reference. exec_ub needs a second,
	// or TearDown would put 101 twice on a single count.
	get_beancounter(ub);
	put_beancounter(u102);
}

TEST_F(UbStatTest, ReadsComeFromTheSnapshot)
{
	user_beancounter *ub = make(101);
	ub->ub_parms[UB_NUMFILE] = {.barrier = 1, .limit = 2, .held = 3, .maxheld = 4, .minheld = 0, .failcnt = 6};
	// A read must come with a valid request; signal 0 meets that without leaving a notice.
	Request cancel = {1, 0};
	unsigned long rec[256];

	EXPECT_EQ(ubstat(UBSTAT_UBPARMNUM, 0, nullptr, nullptr, 0), UB_RESOURCES);
	// Two header words and 25 resources of 8 words each: (2 + 25 * 8) * 4 = 808 bytes.
	EXPECT_EQ(ubstat(UBSTAT_READ_FULL, 101, &cancel, rec, sizeof(rec)), 808);
	EXPECT_EQ(rec[2 + UB_NUMFILE * 8 + 2], 0u);  // not yet in the snapshot
	ubs_timer.expires = NOW;
	ubstat_close_period();
	EXPECT_EQ(ubstat(UBSTAT_READ_FULL, 101, &cancel, rec, sizeof(rec)), 808);
	const unsigned long *f = rec + 2 + UB_NUMFILE * 8;
	EXPECT_EQ(f[0], 1u);
	EXPECT_EQ(f[1], 2u);
	EXPECT_EQ(f[2], 3u);
	EXPECT_EQ(f[3], 4u);
	EXPECT_EQ(f[5], 6u);
	// The short form has only maxheld and failcnt per resource: (2 + 25 * 2) * 4 = 208 bytes.
	EXPECT_EQ(ubstat(UBSTAT_READ_ALL, 101, &cancel, rec, sizeof(rec)), 208);
	EXPECT_EQ(rec[2 + UB_NUMFILE * 2], 4u);
	EXPECT_EQ(rec[3 + UB_NUMFILE * 2], 6u);
	// 12 bytes hold the header and maxheld, so the copy stops before failcnt.
	EXPECT_EQ(ubstat(UBSTAT_READ_ONE + UB_NUMFILE, 101, &cancel, rec, 12), 12);
	EXPECT_EQ(rec[2], 4u);

	EXPECT_EQ(ubstat(UBSTAT_READ_ONE + UB_RESOURCES, 101, &cancel, rec, sizeof(rec)), -EINVAL);
	EXPECT_EQ(ubstat(0x70000, 101, &cancel, rec, sizeof(rec)), -EINVAL);
	EXPECT_EQ(ubstat(UBSTAT_READ_ALL, 4242, &cancel, rec, sizeof(rec)), -ESRCH);
	// The data is copied, then the missing request fails the call.
	rec[3] = 0;
	EXPECT_EQ(ubstat(UBSTAT_READ_ONE + UB_NUMFILE, 101, nullptr, rec, sizeof(rec)), -EFAULT);
	EXPECT_EQ(rec[3], 6u);

	host_set_capable(false);
	EXPECT_EQ(ubstat(UBSTAT_READ_ALL, 101, &cancel, rec, sizeof(rec)), -EPERM);
	EXPECT_EQ(ubstat(UBSTAT_UBPARMNUM, 0, nullptr, nullptr, 0), UB_RESOURCES);
	host_set_capable(true);
	ve_struct other = {};
	current->ve_task_info.exec_env = &other;
	EXPECT_EQ(ubstat(UBSTAT_UBPARMNUM, 0, nullptr, nullptr, 0), -EPERM);
	current->ve_task_info.exec_env = &ve0;
}

TEST_F(UbStatTest, ListGivesTopLevelIdsNewestFirst)
{
	user_beancounter *a = make(101);
	make(102);
	// Put at the front so that TearDown drops the child before its parent.
	held.insert(held.begin(), get_subbeancounter_byid(a, 3, 1));
	u32 ids[8] = {};
	// Three ids of 4 bytes: 102, 101 and 0. The sub-beancounter is not listed.
	EXPECT_EQ(ubstat(UBSTAT_UBLIST, 0, nullptr, ids, sizeof(ids)), 12);
	EXPECT_EQ(ids[0], 102u);
	EXPECT_EQ(ids[1], 101u);
	EXPECT_EQ(ids[2], 0u);
	// At most size bytes.
	memset(ids, 0xff, sizeof(ids));
	// The cut falls inside the second id, so only the first is whole and the third keeps its fill.
	EXPECT_EQ(ubstat(UBSTAT_UBLIST, 0, nullptr, ids, 6), 6);
	EXPECT_EQ(ids[0], 102u);
	EXPECT_EQ(ids[2], 0xffffffffu);
}

TEST_F(UbStatTest, ClosingAPeriodSnapshotsAndRestartsTheMarks)
{
	user_beancounter *ub = make(101);
	ub->ub_parms[UB_NUMPROC] = {.barrier = 10, .limit = 10, .held = 3, .maxheld = 8, .minheld = 1, .failcnt = 2};
	ubs_end_time = 100;
	ubs_timer.expires = 130 * HZ;
	// The old end, 100, becomes the start, and the new end comes from the timer's expiry, 130
	// seconds, not from the clock, which stands at 1000.
	ubstat_close_period();
	EXPECT_EQ(ubs_start_time, 100u);
	EXPECT_EQ(ubs_end_time, 130u);
	const ubparm &s = ub->ub_store[UB_NUMPROC];
	EXPECT_EQ(s.maxheld, 8u);
	EXPECT_EQ(s.minheld, 1u);
	EXPECT_EQ(s.failcnt, 2u);
	const ubparm &p = ub->ub_parms[UB_NUMPROC];
	// Both marks restart from the 3 held now, while failcnt runs on across periods.
	EXPECT_EQ(p.maxheld, 3u);
	EXPECT_EQ(p.minheld, 3u);
	EXPECT_EQ(p.failcnt, 2u);
	// Nobody asked: the next period is as long as it can be.
	EXPECT_EQ(ubs_timer.expires, 130 * HZ + (unsigned long)UBS_MAX_INTERVAL * HZ);
	EXPECT_EQ(ubs_min_interval, UBS_MAX_INTERVAL);
}

struct IntervalCase {
	s32 interval;
	unsigned long expires;  // seconds from now afterwards
};

const IntervalCase interval_cases[] = {
	{10, 10},
	{100, 100},
	{200, 100},    // a request never lengthens the period
	{0x7fffffff, 100},
};

TEST_F(UbStatTest, ARequestOnlyShortensThePeriod)
{
	for (const IntervalCase &c : interval_cases) {
		SCOPED_TRACE(c.interval);
		// Set back for each row, or the 10 seconds of the first would hide what the later ones do.
		mod_timer(&ubs_timer, NOW + 100 * HZ);
		ubs_min_interval = UBS_MAX_INTERVAL;
		Request req = {c.interval, SIGUSR1};
		u32 t[3];
		EXPECT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), 12);
		EXPECT_EQ(ubs_timer.expires, NOW + c.expires * HZ);
		EXPECT_EQ(ubs_min_interval, std::min<long>(c.interval, UBS_MAX_INTERVAL));
	}
	// Four requests by one task leave one notice, each replacing the one before.
	EXPECT_EQ(notices(), 1);
}

TEST_F(UbStatTest, NoticesAreOneShotAndOnePerTask)
{
	mod_timer(&ubs_timer, NOW + 100 * HZ);
	u32 t[3];
	Request req = {5, SIGUSR1};
	ASSERT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), 12);
	req = {50, SIGUSR2};
	ASSERT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), 12);
	EXPECT_EQ(notices(), 1);
	EXPECT_EQ(list_entry(ubs_notify_list.next, ub_stat_notify, list)->signum, SIGUSR2);
	// A bad interval fails and leaves the request registered.
	req = {0, SIGUSR1};
	EXPECT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), -EINVAL);
	req = {-3, SIGUSR1};
	EXPECT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), -EINVAL);
	EXPECT_EQ(notices(), 1);
	// The close signals it once and forgets it.
	int usage = current->usage.counter;
	ubstat_close_period();
	EXPECT_TRUE(sigismember(&current->pending.signal, SIGUSR2));
	EXPECT_FALSE(sigismember(&current->pending.signal, SIGUSR1));
	EXPECT_EQ(notices(), 0);
	EXPECT_EQ(current->usage.counter, usage - 1);
	// Signal 0 cancels a request.
	req = {5, SIGUSR1};
	ASSERT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), 12);
	req = {5, 0};
	ASSERT_EQ(ubstat(UBSTAT_GETTIME, 0, &req, t, sizeof(t)), 12);
	EXPECT_EQ(notices(), 0);
}

TEST_F(UbStatTest, GettimeCountsFromThePeriodStart)
{
	ubs_start_time = 900;
	ubs_end_time = 950;
	u32 t[3];
	Request cancel = {1, 0};
	EXPECT_EQ(ubstat(UBSTAT_GETTIME, 0, &cancel, t, sizeof(t)), 12);
	EXPECT_EQ(t[0], 900u);
	EXPECT_EQ(t[1], 950u);
	EXPECT_EQ(t[2], 1000u);
	EXPECT_EQ(ubstat(UBSTAT_GETTIME, 0, &cancel, t, 5), 5);
}

struct OverdraftCase {
	unsigned long guar_held, guar_barrier, sockbuf;
	long overdraft;
};

// Overdraft is the held pages plus the socket buffer bytes in whole pages, less the barrier: 1000
// + 2 MiB / 4096 - 1200 = 1000 + 512 - 1200 = 312. In the third row 4095 bytes make no page, and
// the result goes negative: 0 - 10 = -10.
const OverdraftCase overdraft_cases[] = {
	{1000, 1200, 2 << 20, 312},
	{1000, 1000, 0, 0},
	{0, 10, 4095, -10},
	{5, 0, 0, 5},
};

TEST_F(UbStatTest, OomPicksTheWorstTopLevelBeancounter)
{
	for (const OverdraftCase &c : overdraft_cases) {
		user_beancounter *ub = make(200 + held.size());
		ub->ub_parms[UB_OOMGUARPAGES].held = c.guar_held;
		ub->ub_parms[UB_OOMGUARPAGES].barrier = c.guar_barrier;
		ub->ub_parms[UB_OTHERSOCKBUF].held = c.sockbuf;
		EXPECT_EQ(ub_oom_overdraft(ub), c.overdraft);
		// Cleared so that these beancounters, still on the list, have an overdraft of zero or less
		// and stay out of the selection below.
		ub->ub_parms[UB_OOMGUARPAGES].held = 0;
		ub->ub_parms[UB_OTHERSOCKBUF].held = 0;
	}
	user_beancounter *a = make(301);
	user_beancounter *b = make(302);
	user_beancounter *c = make(303);
	user_beancounter *sub = get_subbeancounter_byid(a, 1, 1);
	held.insert(held.begin(), sub);
	a->ub_parms[UB_OOMGUARPAGES] = {.barrier = 0, .held = 40};
	b->ub_parms[UB_OOMGUARPAGES] = {.barrier = 0, .held = 40};
	c->ub_parms[UB_OOMGUARPAGES] = {.barrier = 0, .held = 10};
	// The largest excess of all, yet it must never be picked, since only top-level beancounters
	// are candidates.
	sub->ub_parms[UB_OOMGUARPAGES] = {.barrier = 0, .held = 1000};
	ASSERT_EQ(ub_oom_lock(), 0);
	// A tie keeps the first on the list (the newest); each is tried once per episode.
	user_beancounter *order[] = {b, a, c};
	for (user_beancounter *want : order) {
		user_beancounter *got = ub_oom_select_worst();
		EXPECT_EQ(got, want);
		if (got)
			put_beancounter(got);
	}
	// Those left have no positive overdraft, so the search ends with null instead of settling for
	// one of them.
	EXPECT_EQ(ub_oom_select_worst(), nullptr);
	ub_oom_unlock();
	// A new episode tries them all again.
	ASSERT_EQ(ub_oom_lock(), 0);
	user_beancounter *got = ub_oom_select_worst();
	EXPECT_EQ(got, b);
	put_beancounter(got);
	ub_oom_unlock();
}

TEST_F(UbStatTest, OomKillInFlightSendsOthersBackToRetry)
{
	ASSERT_EQ(ub_oom_lock(), 0);
	oom_kill_counter = 1;
	ub_oom_unlock();
	// A kill ended since the caller last looked: it retries its allocation.
	int gen = oom_generation;
	// Stands in for the end of a kill: the count of kills in flight drops to 0 and the generation
	// moves on, though the current task lives.
	ub_oom_task_dead(current);
	EXPECT_EQ(oom_kill_counter, 0);
	EXPECT_EQ(oom_generation, gen + 1);
	EXPECT_NE(host_log().find("OOM killed process"), std::string::npos);
	oom_kill_counter = 1;
	EXPECT_EQ(ub_oom_lock(), -EINVAL);
	// The failed call needs no unlock, but the counter is global and would look like a kill in
	// flight to later tests.
	oom_kill_counter = 0;
}

}  // namespace
