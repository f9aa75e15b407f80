// The id calls on the boot task: who may change which id, what follows (saved and fs ids,
// the per-user record, the capability sets) and that a refusal changes nothing.
#include <gtest/gtest.h>

#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

namespace {

// Passed as an id, this is -1: leave that id as it is.
constexpr u32 none = ~0u;

// Real, effective, saved and fs id, in the order the brace lists below use.
struct Ids {
	u32 r, e, s, fs;
};

class IdsTest : public ::testing::Test {
protected:
	signal_struct sig{};
	signal_struct *saved_signal = nullptr;

	void SetUp() override
	{
		cred_init();
		uid_cache_init();
		// The static records are shared by the tests, so their counts are set to the same start
		// values by hand.
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		root_user.__count.counter = 2;
		root_user.processes.counter = 1;
		init_groups.usage.counter = 2;
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		saved_signal = current->signal;
		// The limits live in a private signal_struct; 100 keeps the process limit out of the way
		// until a test lowers it.
		sig.rlim[RLIMIT_NPROC].rlim_cur = sig.rlim[RLIMIT_NPROC].rlim_max = 100;
		current->signal = &sig;
	}
	void TearDown() override
	{
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		// sig dies with the fixture, so the task must stop pointing at it first.
		current->signal = saved_signal;
		rcu_barrier();
	}

	// Starts the caller on the given uids and gids; privileged keeps the boot capabilities.
	void become(Ids u, Ids g, bool privileged)
	{
		cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		c->uid = u.r, c->euid = u.e, c->suid = u.s, c->fsuid = u.fs;
		c->gid = g.r, c->egid = g.e, c->sgid = g.s, c->fsgid = g.fs;
		// Capabilities are set directly rather than through the id rules, so a non-root caller can
		// be privileged too. The per-user record is not changed here.
		c->cap_effective = privileged ? init_cred.cap_effective : kernel_cap_t{};
		c->cap_permitted = privileged ? init_cred.cap_permitted : kernel_cap_t{};
		ASSERT_EQ(commit_creds(c), 0);
	}
	static Ids uids() { return {current->cred->uid, current->cred->euid, current->cred->suid, current->cred->fsuid}; }
	static Ids gids() { return {current->cred->gid, current->cred->egid, current->cred->sgid, current->cred->fsgid}; }
};

void expect_ids(Ids got, Ids want, const char *what)
{
	EXPECT_EQ(got.r, want.r) << what;
	EXPECT_EQ(got.e, want.e) << what;
	EXPECT_EQ(got.s, want.s) << what;
	EXPECT_EQ(got.fs, want.fs) << what;
}

// An unprivileged caller with real 100, effective 200, saved 300, fs 200.
struct UidCase {
	const char *what;
	long (*call)();
	long result;
	Ids after;
};

// setuid accepts the real or saved id, setreuid takes a new real id only from real or effective,
// setresuid accepts all three. The fs id ends equal to the effective one. In setreuid the saved id
// follows the new effective id if a real id is given or the effective one differs from the old
// real: (200, 100) ends with saved 100, while (none, 100) keeps 300.
const UidCase unprivileged_uid_cases[] = {
	{"setuid to saved", [] { return sys_setuid(300); }, 0, {100, 300, 300, 300}},
	{"setuid to real", [] { return sys_setuid(100); }, 0, {100, 100, 300, 100}},
	{"setuid to effective only", [] { return sys_setuid(200); }, -EPERM, {100, 200, 300, 200}},
	{"setuid elsewhere", [] { return sys_setuid(7); }, -EPERM, {100, 200, 300, 200}},
	{"setreuid nothing", [] { return sys_setreuid(none, none); }, 0, {100, 200, 300, 200}},
	{"setreuid swap", [] { return sys_setreuid(200, 100); }, 0, {200, 100, 100, 100}},
	{"setreuid euid to saved", [] { return sys_setreuid(none, 300); }, 0, {100, 300, 300, 300}},
	{"setreuid euid to real keeps saved", [] { return sys_setreuid(none, 100); }, 0, {100, 100, 300, 100}},
	{"setreuid ruid to saved", [] { return sys_setreuid(300, none); }, -EPERM, {100, 200, 300, 200}},
	{"setreuid euid elsewhere", [] { return sys_setreuid(100, 7); }, -EPERM, {100, 200, 300, 200}},
	{"setresuid rotate", [] { return sys_setresuid(300, 100, 200); }, 0, {300, 100, 200, 100}},
	{"setresuid saved only", [] { return sys_setresuid(none, none, 100); }, 0, {100, 200, 100, 200}},
	{"setresuid one outsider", [] { return sys_setresuid(100, 7, 300); }, -EPERM, {100, 200, 300, 200}},
};

TEST_F(IdsTest, UnprivilegedUidRules)
{
	for (const UidCase &k : unprivileged_uid_cases) {
		// Each case starts afresh, since the one before may have changed the ids.
		become({100, 200, 300, 200}, {1, 1, 1, 1}, false);
		// After a refusal the task must keep the very same cred object, not merely an equal one.
		const cred *before = current->cred;
		EXPECT_EQ(k.call(), k.result) << k.what;
		expect_ids(uids(), k.after, k.what);
		if (k.result) {
			EXPECT_EQ(current->cred, before) << k.what;
		}
	}
}

// The fs ids: unauthorised values change nothing, and the old value always comes back.
TEST_F(IdsTest, FsIdsReturnThePreviousValue)
{
	become({100, 200, 300, 200}, {10, 20, 30, 20}, false);
	// The return value is the old fs id whether or not the change was made, so only the next call
	// or the cred itself shows the outcome: 200 here, 200 again for the accepted 300, then 300.
	EXPECT_EQ(sys_setfsuid(7), 200);
	expect_ids(uids(), {100, 200, 300, 200}, "refused fsuid");
	EXPECT_EQ(sys_setfsuid(300), 200);
	EXPECT_EQ(sys_setfsuid(300), 300);
	EXPECT_EQ(current->cred->fsuid, 300u);
	EXPECT_EQ(sys_setfsgid(7), 20);
	EXPECT_EQ(sys_setfsgid(10), 20);
	EXPECT_EQ(sys_setfsgid(10), 10);
	expect_ids(gids(), {10, 20, 30, 10}, "fsgid");
}

TEST_F(IdsTest, FsuidFollowsTheEffectiveUid)
{
	become({100, 200, 300, 300}, {1, 1, 1, 1}, false);
	// Even a call that changes neither id copies the effective id 200 over the fs id 300.
	EXPECT_EQ(sys_setreuid(none, none), 0);
	expect_ids(uids(), {100, 200, 300, 200}, "setreuid(-1, -1)");
	EXPECT_EQ(sys_setresuid(none, 300, none), 0);
	EXPECT_EQ(current->cred->fsuid, 300u);
}

TEST_F(IdsTest, PrivilegedSetuidSetsAllAndLeavesRoot)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, true);
	user_struct *u = alloc_uid(&init_user_ns, 500);  // the record may outlive earlier tests
	ASSERT_NE(u, nullptr);
	// Compared as a difference, because the record's count may not start at zero.
	int processes = u->processes.counter;
	EXPECT_EQ(sys_setuid(500), 0);
	expect_ids(uids(), {500, 500, 500, 500}, "setuid(500)");
	EXPECT_EQ(current->cred->user, u);
	EXPECT_EQ(u->processes.counter, processes + 1);
	free_uid(u);
	// Every uid left root: the capabilities go, and with them the way back.
	EXPECT_EQ(current->cred->cap_permitted.cap[0], 0u);
	EXPECT_EQ(current->cred->cap_effective.cap[0], 0u);
	EXPECT_EQ(sys_setuid(0), -EPERM);
}

TEST_F(IdsTest, EffectiveRootDropAndRegain)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, true);
	u32 permitted = current->cred->cap_permitted.cap[0];
	EXPECT_EQ(sys_setresuid(none, 500, none), 0);
	EXPECT_EQ(current->cred->cap_effective.cap[0], 0u);
	// With one of the three uids still 0 the permitted set survives, and only the effective set is
	// emptied.
	EXPECT_EQ(current->cred->cap_permitted.cap[0], permitted);
	EXPECT_EQ(sys_setresuid(none, 0, none), 0);  // the saved uid is still root
	EXPECT_EQ(current->cred->cap_effective.cap[0], permitted);
}

TEST_F(IdsTest, FsuidLeavingRootDropsFileCapabilities)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, true);
	EXPECT_EQ(sys_setfsuid(500), 0);
	EXPECT_FALSE(cap_raised(current->cred->cap_effective, CAP_CHOWN));
	EXPECT_FALSE(cap_raised(current->cred->cap_effective, CAP_DAC_OVERRIDE));
	// Only the file capabilities follow the fs uid; rebooting is not one of them, so this bit
	// stays.
	EXPECT_TRUE(cap_raised(current->cred->cap_effective, CAP_SYS_BOOT));
	EXPECT_EQ(sys_setfsuid(0), 500);
	EXPECT_TRUE(cap_raised(current->cred->cap_effective, CAP_CHOWN));
}

TEST_F(IdsTest, RealUidChangeRespectsTheProcessLimit)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, true);
	user_struct *u = alloc_uid(&init_user_ns, 600);
	ASSERT_NE(u, nullptr);
	sig.rlim[RLIMIT_NPROC].rlim_cur = 2;
	// Count 2 meets limit 2, so the move to uid 600 is refused; one less and it passes.
	u->processes.counter = 2;
	int refs = u->__count.counter;
	const cred *before = current->cred;
	EXPECT_EQ(sys_setresuid(600, 600, 600), -EAGAIN);
	EXPECT_EQ(current->cred, before);
	expect_ids(uids(), {0, 0, 0, 0}, "at the limit");
	// The failed call looked up this record too and must have given its reference back.
	EXPECT_EQ(u->__count.counter, refs);

	u->processes.counter = 1;
	EXPECT_EQ(sys_setresuid(600, 600, 600), 0);
	EXPECT_EQ(current->cred->user, u);
	EXPECT_EQ(u->processes.counter, 2);
	// Root's record is never refused, whatever its count.
	root_user.processes.counter = 50;
	// The saved uid of 0 and the kept capabilities let the next call make 0 the real uid, although
	// root's count of 50 is far over the limit of 1.
	become({600, 600, 0, 600}, {0, 0, 0, 0}, true);
	sig.rlim[RLIMIT_NPROC].rlim_cur = 1;
	EXPECT_EQ(sys_setreuid(0, none), 0);
	EXPECT_EQ(current->cred->user, &root_user);
	free_uid(u);
}

TEST_F(IdsTest, GidRules)
{
	become({0, 0, 0, 0}, {0, 0, 0, 0}, true);
	EXPECT_EQ(sys_setgid(40), 0);
	expect_ids(gids(), {40, 40, 40, 40}, "privileged setgid");

	become({100, 100, 100, 100}, {10, 20, 30, 20}, false);
	EXPECT_EQ(sys_setgid(30), 0);
	expect_ids(gids(), {10, 30, 30, 30}, "setgid to saved");
	// After setgid(30) the gids are 10, 30, 30, 30: the old effective 20 is no longer among them.
	EXPECT_EQ(sys_setgid(20), -EPERM);
	EXPECT_EQ(sys_setregid(30, 10), 0);
	expect_ids(gids(), {30, 10, 10, 10}, "setregid");
	EXPECT_EQ(sys_setresgid(none, 99, none), -EPERM);
	EXPECT_EQ(sys_setresgid(10, 30, none), 0);
	expect_ids(gids(), {10, 30, 10, 30}, "setresgid");
}

TEST_F(IdsTest, GetresCopiesOutInOrder)
{
	become({100, 200, 300, 200}, {10, 20, 30, 20}, false);
	u32 a = 0, b = 0, c = 0;
	EXPECT_EQ(sys_getresuid(&a, &b, &c), 0);
	EXPECT_EQ(a, 100u);
	EXPECT_EQ(b, 200u);
	EXPECT_EQ(c, 300u);
	EXPECT_EQ(sys_getresgid(&a, &b, &c), 0);
	EXPECT_EQ(a + b + c, 60u);
	// Address 16 is not a writable user buffer, so the copy fails, here on the second value and
	// below on the first.
	EXPECT_EQ(sys_getresuid(&a, reinterpret_cast<u32 *>(16), &c), -EFAULT);
	EXPECT_EQ(sys_getresgid(reinterpret_cast<u32 *>(16), &b, &c), -EFAULT);
}

TEST_F(IdsTest, UnknownFixupModeIsRefused)
{
	cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	// 3 selects no fix-up the function knows. The copy was never committed, so abort_creds has to
	// release it.
	EXPECT_EQ(cap_task_fix_setuid(c, current->cred, 3), -EINVAL);
	abort_creds(c);
}

}  // namespace
