// Credentials: reference counts, prepare/commit/abort, override/revert and the deferred free,
// acting as the boot task.
#include <gtest/gtest.h>

#include <quorv/cred.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>

namespace {

template <typename T> int count(const T *c) { return c->usage.counter; }

class CredTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		cred_init();
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->pdeath_signal = 0;
	}
	// Leaves the boot task on init_cred and runs every deferred free.
	void TearDown() override
	{
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		rcu_barrier();
	}
};

TEST_F(CredTest, InitCredentials)
{
	EXPECT_EQ(init_cred.cap_effective.cap[0], 0xfffffeffu);
	EXPECT_EQ(init_cred.cap_effective.cap[1], 0xffffffffu);
	EXPECT_EQ(init_cred.cap_permitted.cap[0], 0xffffffffu);
	EXPECT_EQ(init_cred.cap_inheritable.cap[0], 0u);
	EXPECT_EQ(init_cred.tgcred, &init_tgcred);
	EXPECT_EQ(init_task.cred, &init_cred);
}

TEST_F(CredTest, PrepareCopiesWithOwnReference)
{
	cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c, &init_cred);
	EXPECT_EQ(count(c), 1);
	EXPECT_EQ(count(&init_tgcred), 3);
	EXPECT_EQ(c->cap_effective.cap[0], 0xfffffeffu);
	EXPECT_EQ(count(&init_cred), 4);
	abort_creds(c);
	EXPECT_EQ(count(&init_tgcred), 3);  // released only after the grace period
	rcu_barrier();
	EXPECT_EQ(count(&init_tgcred), 2);
}

TEST_F(CredTest, CommitInstallsBothAndDropsOld)
{
	cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	c->uid = c->euid = c->fsuid = 500;
	current->pdeath_signal = 9;
	EXPECT_EQ(commit_creds(c), 0);
	EXPECT_EQ(current->cred, c);
	EXPECT_EQ(current->real_cred, c);
	EXPECT_EQ(count(c), 2);
	EXPECT_EQ(count(&init_cred), 2);
	EXPECT_EQ(current->pdeath_signal, 0);

	// Back to the boot credentials: the committed copy's last references go.
	cred *back = prepare_creds();
	*back = init_cred;
	back->usage.counter = 1;
	__atomic_add_fetch(&init_tgcred.usage.counter, 1, __ATOMIC_SEQ_CST);
	commit_creds(back);
	EXPECT_EQ(count(c), 0);
	rcu_barrier();
}

// Which changes count as a privilege change for the parent-death signal.
TEST_F(CredTest, CommitClearsParentDeathSignalOnlyOnChange)
{
	struct Case {
		const char *what;
		void (*edit)(cred *);
		bool cleared;
	} cases[] = {
		{"nothing", [](cred *) {}, false},
		{"uid only", [](cred *c) { c->uid = 7; }, false},
		{"fsgid", [](cred *c) { c->fsgid = 7; }, true},
		{"egid", [](cred *c) { c->egid = 7; }, true},
		{"lower permitted", [](cred *c) { c->cap_permitted.cap[1] = 0; }, false},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		cred *c = prepare_creds();
		k.edit(c);
		current->pdeath_signal = 9;
		commit_creds(c);
		EXPECT_EQ(current->pdeath_signal, k.cleared ? 0 : 9);
	}
	// Raising a permitted bit the old set lacks counts too.
	cred *low = prepare_creds();
	low->cap_permitted.cap[1] = 0;
	commit_creds(low);
	cred *raise = prepare_creds();
	raise->cap_permitted.cap[1] = 1u << 8;
	current->pdeath_signal = 9;
	commit_creds(raise);
	EXPECT_EQ(current->pdeath_signal, 0);
}

TEST_F(CredTest, OverrideAndRevertNest)
{
	cred *a = prepare_creds();
	cred *b = prepare_creds();
	const cred *old = override_creds(a);
	EXPECT_EQ(old, &init_cred);
	EXPECT_EQ(current->cred, a);
	EXPECT_EQ(current->real_cred, &init_cred);
	EXPECT_EQ(count(a), 2);
	const cred *mid = override_creds(b);
	EXPECT_EQ(mid, a);
	EXPECT_EQ(current->cred, b);
	revert_creds(mid);
	EXPECT_EQ(current->cred, a);
	EXPECT_EQ(count(b), 1);
	revert_creds(old);
	EXPECT_EQ(current->cred, &init_cred);
	EXPECT_EQ(count(a), 1);
	EXPECT_EQ(count(&init_cred), 4);
	abort_creds(a);
	abort_creds(b);
	rcu_barrier();
	EXPECT_EQ(count(&init_tgcred), 2);
}

TEST_F(CredTest, MisuseIsFatal)
{
	cred *c = prepare_creds();
	c->usage.counter = 0;
	EXPECT_DEATH(commit_creds(c), "");
	EXPECT_DEATH(abort_creds(c), "");
	c->usage.counter = 1;
	const cred *old = override_creds(c);
	cred *d = prepare_creds();
	EXPECT_DEATH(commit_creds(d), "");  // an override is active
	revert_creds(old);
	abort_creds(d);
	abort_creds(c);
}

TEST_F(CredTest, FreeingLiveOrCountedCredentialsIsFatal)
{
	EXPECT_DEATH(__put_cred(&init_cred), "");
	cred *c = prepare_creds();
	override_creds(c);
	c->usage.counter = 0;
	EXPECT_DEATH(__put_cred(c), "");
	current->cred = &init_cred;
	c->usage.counter = 1;
	abort_creds(c);
}

TEST_F(CredTest, DeferredFreeChecksCount)
{
	cred *c = prepare_creds();
	abort_creds(c);
	c->usage.counter = 1;  // revived before the grace period ended
	EXPECT_DEATH(rcu_barrier(), "CRED: put_cred_rcu\\(\\) sees .* with usage 1");
	c->usage.counter = 0;
}

}  // namespace
