// Credentials: reference counts, prepare/commit/abort, override/revert and the deferred free,
// acting as the boot task.
#include <gtest/gtest.h>

#include "slab_host.h"

#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mm_types.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>

namespace {

// Checks the credential code by reading raw reference counts before and after each operation.
// SetUp puts the shared boot objects (init_cred, init_tgcred, root_user, init_groups) at fixed
// counts, so the numbers in the tests are offsets from 4, 2, 2 and 2. A set that loses its last
// reference gives up what it holds only after a grace period, so tests call rcu_barrier() before
// they expect those counts to fall. Some tests edit counts by hand to provoke a fatal check, and
// put them back so that the later clean-up works.
template <typename T> int count(const T *c) { return c->usage.counter; }

class CredTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		cred_init();
		uid_cache_init();
		// Written outright rather than adjusted, so whatever an earlier test left in these global
		// objects does not matter.
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		root_user.__count.counter = 2;
		root_user.processes.counter = 1;
		init_groups.usage.counter = 2;
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->pdeath_signal = 0;
	}
	// Leaves the boot task on init_cred and runs every deferred free.
	void TearDown() override
	{
		// Plain assignments: no reference is dropped for the set that was installed. The barrier
		// comes last so that pending frees run now, and not after the next SetUp has reset the
		// counts they lower.
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		rcu_barrier();
	}
};

TEST_F(CredTest, InitCredentials)
{
	// Only bit 8, CAP_SETPCAP, is missing from the effective set; the permitted set has it.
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
	// The task points to the set twice, as cred and real_cred, and each pointer holds a reference.
	// init_cred loses the same two, from 4 to 2.
	EXPECT_EQ(count(c), 2);
	EXPECT_EQ(count(&init_cred), 2);
	EXPECT_EQ(current->pdeath_signal, 0);

	// Back to the boot credentials: the committed copy's last references go.
	cred *back = prepare_creds();
	*back = init_cred;
	// The struct copy also brought init_cred's count along, but a set handed to commit_creds()
	// should carry just the caller's one reference.
	back->usage.counter = 1;
	__atomic_add_fetch(&init_tgcred.usage.counter, 1, __ATOMIC_SEQ_CST);
	commit_creds(back);
	// The count is 0 at once, yet the memory is still there to read because the free is deferred.
	// After the barrier c must not be touched.
	EXPECT_EQ(count(c), 0);
	rcu_barrier();
}

// Which changes count as a change of identity: the address space takes the system's dump mode
// for set-id programs and the parent-death signal is cleared.
TEST_F(CredTest, CommitResetsDumpModeAndParentDeathSignalOnlyOnChange)
{
	mm_struct mm{};
	current->mm = &mm;
	struct Case {
		const char *what;
		void (*edit)(cred *);
		bool changed;
	} cases[] = {
		{"nothing", [](cred *) {}, false},
		{"uid only", [](cred *c) { c->uid = 7; }, false},
		{"euid", [](cred *c) { c->euid = 7; }, true},
		{"fsuid", [](cred *c) { c->fsuid = 7; }, true},
		{"fsgid", [](cred *c) { c->fsgid = 7; }, true},
		{"egid", [](cred *c) { c->egid = 7; }, true},
		{"lower permitted", [](cred *c) { c->cap_permitted.cap[1] = 0; }, false},
		// Raising a permitted bit the old set lacks counts too.
		{"raise permitted", [](cred *c) { c->cap_permitted.cap[1] = 1u << 8; }, true},
	};
	// Each commit stays installed, so a case is compared with the one before it and the order
	// matters. "lower permitted" clears the second word, which is why bit 8 is new to "raise
	// permitted"; against the full boot set it would be a reduction.
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		cred *c = prepare_creds();
		k.edit(c);
		// Both values are set again before each commit, so a case that changes nothing must leave
		// 9 and 1 behind.
		current->pdeath_signal = 9;
		set_dumpable(&mm, 1);
		commit_creds(c);
		EXPECT_EQ(current->pdeath_signal, k.changed ? 0 : 9);
		EXPECT_EQ(get_dumpable(&mm), k.changed ? suid_dumpable : 1);
	}
	// The system's mode is what the space takes.
	int saved = suid_dumpable;
	// The euid is 7 by now, so 8 below is a change, and the mode of 2 can only have come from
	// suid_dumpable.
	suid_dumpable = 2;
	set_dumpable(&mm, 1);
	cred *c = prepare_creds();
	c->euid = 8;
	commit_creds(c);
	EXPECT_EQ(get_dumpable(&mm), 2);
	suid_dumpable = saved;
	// mm lives on this test's stack, so the task must not keep pointing to it.
	current->mm = nullptr;
}

TEST_F(CredTest, OverrideAndRevertNest)
{
	cred *a = prepare_creds();
	cred *b = prepare_creds();
	const cred *old = override_creds(a);
	EXPECT_EQ(old, &init_cred);
	EXPECT_EQ(current->cred, a);
	EXPECT_EQ(current->real_cred, &init_cred);
	// One reference is the test's own and one belongs to the override. Only cred is replaced;
	// real_cred stays as it was.
	EXPECT_EQ(count(a), 2);
	const cred *mid = override_creds(b);
	EXPECT_EQ(mid, a);
	EXPECT_EQ(current->cred, b);
	// Overrides are undone in reverse order, each revert taking the pointer that its override
	// returned and dropping the reference on the set it removes.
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
	// The death statement runs in a child process, so this process goes on with its state
	// unchanged.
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
	// Fatal because init_cred still has references. The second case below has a count of 0 but is
	// still the task's current set.
	EXPECT_DEATH(__put_cred(&init_cred), "");
	cred *c = prepare_creds();
	override_creds(c);
	c->usage.counter = 0;
	EXPECT_DEATH(__put_cred(c), "");
	// The override is undone by hand, since revert_creds() would lower a count that the test has
	// overwritten. A count of 1 then lets abort_creds() free the set normally.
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
	// The check failed only in the child process. Here the free is still pending, and with the
	// count at 0 again TearDown can run it.
	c->usage.counter = 0;
}

// A task record for fork and exit, starting on the boot credentials as a copy would.
struct ChildTask {
	task_struct t{};
	ChildTask()
	{
		// No reference is taken: like a freshly copied task record, the child borrows the parent's
		// pointers until copy_creds() gives it its own.
		t.real_cred = t.cred = current->cred;
	}
};

TEST_F(CredTest, NewThreadSharesTheParentsCredentials)
{
	ChildTask child;
	ASSERT_EQ(copy_creds(&child.t, 0x10000), 0);
	EXPECT_EQ(child.t.cred, &init_cred);
	EXPECT_EQ(child.t.real_cred, &init_cred);
	// 4 plus one for each of the child's two pointers. Sharing takes references but makes no copy.
	EXPECT_EQ(count(&init_cred), 6);
	EXPECT_EQ(root_user.processes.counter, 2);
	exit_creds(&child.t);
	EXPECT_EQ(child.t.cred, nullptr);
	EXPECT_EQ(child.t.real_cred, nullptr);
	EXPECT_EQ(count(&init_cred), 4);
	__atomic_sub_fetch(&root_user.processes.counter, 1, __ATOMIC_SEQ_CST);  // release_task's part
}

TEST_F(CredTest, NewProcessGetsACopyWithItsOwnThreadGroupRecord)
{
	ChildTask child;
	ASSERT_EQ(copy_creds(&child.t, 0), 0);
	const cred *c = child.t.cred;
	EXPECT_NE(c, &init_cred);
	EXPECT_EQ(child.t.real_cred, c);
	EXPECT_EQ(count(c), 2);
	EXPECT_NE(c->tgcred, &init_tgcred);
	EXPECT_EQ(count(c->tgcred), 1);
	EXPECT_EQ(count(&init_tgcred), 2);  // the copy's reference went back
	EXPECT_EQ(c->user, &root_user);
	EXPECT_EQ(root_user.processes.counter, 2);
	// Taken while the child's copy still holds its reference on root_user, so the deferred free
	// must bring it down by exactly one.
	int users = root_user.__count.counter;
	exit_creds(&child.t);
	rcu_barrier();
	EXPECT_EQ(root_user.__count.counter, users - 1);
	EXPECT_EQ(init_groups.usage.counter, 2);
	__atomic_sub_fetch(&root_user.processes.counter, 1, __ATOMIC_SEQ_CST);
}

TEST_F(CredTest, CopyFailsCleanlyWithoutMemory)
{
	ChildTask child;
	// Makes the next allocation fail; -1 turns the failures off again. The counts below must all
	// equal SetUp's, so nothing taken before the failure is kept.
	host_kmalloc_fail_after(0);
	EXPECT_EQ(copy_creds(&child.t, 0), -ENOMEM);
	host_kmalloc_fail_after(-1);
	rcu_barrier();
	EXPECT_EQ(count(&init_cred), 4);
	EXPECT_EQ(count(&init_tgcred), 2);
	EXPECT_EQ(root_user.__count.counter, 2);
	EXPECT_EQ(root_user.processes.counter, 1);
}

TEST_F(CredTest, NewUserNamespaceMakesTheChildRoot)
{
	cred *c = prepare_creds();
	// The parent gets non-zero ids first, so the zeros seen in the child come from the new
	// namespace and not from the copy. Its user record remains root_user, which therefore becomes
	// the creator.
	c->uid = c->euid = c->gid = 1000;
	commit_creds(c);
	ChildTask child;
	ASSERT_EQ(copy_creds(&child.t, 0x10000000), 0);
	const cred *n = child.t.cred;
	EXPECT_EQ(n->uid, 0u);
	EXPECT_EQ(n->euid, 0u);
	EXPECT_EQ(n->gid, 0u);
	EXPECT_EQ(n->group_info, &init_groups);
	ASSERT_NE(n->user, &root_user);
	EXPECT_EQ(n->user->uid, 0u);
	user_namespace *ns = n->user->user_ns;
	EXPECT_NE(ns, &init_user_ns);
	EXPECT_EQ(ns->kref.counter, 1);
	EXPECT_EQ(ns->creator, &root_user);
	// The namespace goes with its root record, and the creator's reference with it.
	int users = root_user.__count.counter;
	__atomic_sub_fetch(&n->user->processes.counter, 1, __ATOMIC_SEQ_CST);
	exit_creds(&child.t);
	// The order matters: the deferred free drops the child's user record, and the namespace is
	// then torn down in scheduled work, which the flush waits for.
	rcu_barrier();
	flush_scheduled_work();
	EXPECT_EQ(root_user.__count.counter, users - 1);
}

TEST_F(CredTest, KernelAndExecCredentials)
{
	// With no task given, the boot credentials are the source, so the thread group record is
	// shared and not new.
	cred *k = prepare_kernel_cred(nullptr);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(k->jit_keyring, 1);
	EXPECT_EQ(k->tgcred, &init_tgcred);
	EXPECT_EQ(count(&init_tgcred), 3);
	EXPECT_EQ(count(&init_cred), 4);  // the source's reference was dropped again
	abort_creds(k);

	cred *e = prepare_exec_creds();
	ASSERT_NE(e, nullptr);
	EXPECT_NE(e->tgcred, &init_tgcred);
	EXPECT_EQ(count(e->tgcred), 1);
	abort_creds(e);

	cred *b = cred_alloc_blank();
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(count(b), 1);
	EXPECT_EQ(b->uid, 0u);
	EXPECT_EQ(b->user, nullptr);
	EXPECT_EQ(count(b->tgcred), 1);
	abort_creds(b);

	cred *u = prepare_usermodehelper_creds();
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(u->jit_keyring, 0);
	EXPECT_EQ(count(u->tgcred), 1);
	abort_creds(u);
	EXPECT_EQ(set_security_override_from_ctx(nullptr, "x"), -EOPNOTSUPP);
	EXPECT_EQ(set_security_override(nullptr, 1), 0);
	// The four sets above were only aborted; their references on the shared objects go back here.
	rcu_barrier();
	EXPECT_EQ(count(&init_tgcred), 2);
	EXPECT_EQ(root_user.__count.counter, 2);
}

TEST_F(CredTest, FilesCreatedAsAnotherTakeTheInodesOwnerAndGroup)
{
	struct cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	inode owner{};
	owner.i_uid = 1234;
	owner.i_gid = 55;
	// Only the ids used for file access change; uid and euid keep the values copied from the boot
	// set.
	EXPECT_EQ(set_create_files_as(c, &owner), 0);
	EXPECT_EQ(c->fsuid, 1234u);
	EXPECT_EQ(c->fsgid, 55u);
	EXPECT_EQ(c->uid, 0u);
	EXPECT_EQ(c->euid, 0u);
	abort_creds(c);
}

TEST_F(CredTest, CommitMovesTheProcessCountBetweenUsers)
{
	user_struct *u = alloc_uid(&init_user_ns, 1234);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(alloc_uid(&init_user_ns, 1234), u);  // found again, one more reference
	free_uid(u);
	cred *c = prepare_creds();
	// prepare_creds() took a reference on root_user for the copy. It is given back before the
	// pointer is replaced, and the one from alloc_uid() passes to c.
	free_uid(c->user);
	c->user = u;
	c->uid = 1234;
	commit_creds(c);
	EXPECT_EQ(u->processes.counter, 1);
	EXPECT_EQ(root_user.processes.counter, 0);
	EXPECT_EQ(find_user(1234), u);
	// Gives back the reference that find_user() took; the installed credentials keep theirs.
	free_uid(u);

	cred *back = prepare_creds();
	free_uid(back->user);
	back->user = get_uid(&root_user);
	commit_creds(back);
	EXPECT_EQ(root_user.processes.counter, 1);
	EXPECT_EQ(u->processes.counter, 0);
	rcu_barrier();
	EXPECT_EQ(find_user(1234), nullptr);  // its last reference went with the credentials
}

TEST_F(CredTest, GroupListsAreSortedAndSearched)
{
	group_info *gi = groups_alloc(5);
	ASSERT_NE(gi, nullptr);
	const gid_t ids[] = {900, 40, 0xfffffff0u, 7, 300};
	for (int i = 0; i < 5; i++)
		GROUP_AT(gi, i) = ids[i];
	// The list is sorted in place, so gi shows the new order. Dropping the test's reference is
	// fine because the current credentials hold one.
	ASSERT_EQ(set_current_groups(gi), 0);
	put_group_info(gi);
	EXPECT_EQ(GROUP_AT(gi, 0), 7u);
	// The gid with its top bit set comes last, so gids are compared as unsigned numbers.
	EXPECT_EQ(GROUP_AT(gi, 4), 0xfffffff0u);
	EXPECT_TRUE(in_group_p(7));
	EXPECT_TRUE(in_group_p(300));
	EXPECT_TRUE(in_group_p(0xfffffff0u));
	EXPECT_FALSE(in_group_p(301));
	EXPECT_TRUE(in_group_p(0));  // the fsgid
	EXPECT_TRUE(in_egroup_p(0));
	EXPECT_FALSE(groups_search(nullptr, 7));
}

TEST_F(CredTest, LargeGroupListsUsePageBlocks)
{
	group_info *gi = groups_alloc(2500);
	ASSERT_NE(gi, nullptr);
	// A page holds 1024 gids of 4 bytes, so 2500 need three blocks.
	EXPECT_EQ(gi->nblocks, 3);
	EXPECT_NE(gi->blocks[0], gi->small_block);
	// Even numbers falling from 5000 to 2, the reverse of sorted order across all blocks. 2048 is
	// therefore in the list and 2049 is not.
	for (int i = 0; i < 2500; i++)
		GROUP_AT(gi, i) = 5000 - 2 * i;
	cred *c = prepare_creds();
	set_groups(c, gi);
	put_group_info(gi);
	EXPECT_EQ(GROUP_AT(gi, 0), 2u);
	EXPECT_EQ(GROUP_AT(gi, 2499), 5000u);
	EXPECT_TRUE(groups_search(gi, 2048));
	EXPECT_FALSE(groups_search(gi, 2049));
	abort_creds(c);
	rcu_barrier();
	// An empty list still gets one block, the one built into the record.
	group_info *small = groups_alloc(0);
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(small->nblocks, 1);
	EXPECT_EQ(small->blocks[0], small->small_block);
	groups_free(small);
}

TEST_F(CredTest, CapableReadsTheEffectiveSet)
{
	// The flag is cleared first because a successful check sets it; the refused CAP_SETPCAP must
	// leave it clear.
	current->flags &= ~0x100u;
	EXPECT_EQ(capable(CAP_SETPCAP), 0);
	EXPECT_EQ(current->flags & 0x100u, 0u);
	EXPECT_EQ(capable(CAP_SYS_ADMIN), 1);
	EXPECT_EQ(current->flags & 0x100u, 0x100u);
	EXPECT_EQ(capable(CAP_MAC_ADMIN), 1);  // the second word
	cred *c = prepare_creds();
	cap_lower(c->cap_effective, CAP_SYS_ADMIN);
	// The override changes only cred, so the refusal shows that this pointer is the one consulted,
	// not real_cred.
	const cred *old = override_creds(c);
	EXPECT_EQ(capable(CAP_SYS_ADMIN), 0);
	revert_creds(old);
	abort_creds(c);
	current->flags &= ~0x100u;
}

TEST_F(CredTest, CapableWithAnInvalidNumberIsFatal)
{
	// Bit 2 of the second word is set in the boot task's effective set, so it is the number itself
	// that is rejected, not a missing capability.
	EXPECT_DEATH(capable(34), "");
	EXPECT_DEATH(capable(-1), "");
}

}  // namespace
