// Who may trace whom: identities, the tracing capability, dumpable address spaces and the
// container rules, on a hand-made target checked by the boot task.
#include <gtest/gtest.h>

#include <cstring>

#include "host_kernel.h"

#include <quorv/binfmts.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/mm_types.h>
#include <quorv/ptrace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

namespace {

constexpr u32 kAllCaps = 0xffffffffu;

// The target is plain memory that never runs, while the caller is the real current task. Tests
// therefore alter live credentials and a live environment pointer, which TearDown puts back.
class PtraceAccess : public ::testing::Test {
protected:
	void SetUp() override
	{
		cred_init();
		// Must come before reset(), which overwrites exec_env with the host's.
		saved_env = current->ve_task_info.exec_env;
		reset();
	}
	void TearDown() override
	{
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->ve_task_info.exec_env = saved_env;
		// Waits for RCU callbacks already queued, so none left by the replaced credentials runs
		// into the next test.
		rcu_barrier();
	}

	// Root with every capability checks a dumpable host task of its own ids that holds none.
	void reset()
	{
		// Each commit below drops the references the boot task held on its credentials.
		init_cred.usage.counter = 4;
		init_tgcred.usage.counter = 2;
		init_groups.usage.counter = 2;
		// These pointers are set without taking references, which is why the counts above are
		// refilled by hand.
		current->real_cred = &init_cred;
		current->cred = &init_cred;
		current->ve_task_info.exec_env = &ve0;
		memset(&target, 0, sizeof(target));
		memset(&target_mm, 0, sizeof(target_mm));
		spin_lock_init(&target.alloc_lock);
		// Copied only after the caller is back on init_cred; earlier, the target would inherit the
		// previous row's credentials.
		target_cred = *current->cred;
		// An empty permitted set is a subset of any caller's, so the target's capabilities are
		// never the reason for a refusal.
		target_cred.cap_permitted = {{0, 0}};
		target.real_cred = &target_cred;
		target.cred = &target_cred;
		target.mm = &target_mm;
		target.ve_task_info.owner_env = &ve0;
		set_dumpable(&target_mm, 1);
		target_mm.vps_dumpable = 1;
		memset(&other_ve, 0, sizeof(other_ve));
	}

	// The caller keeps root's ids but holds only the capabilities given.
	void caller_caps(u32 caps)
	{
		// The new credentials start as a copy of the current ones, which keeps the ids. A failed
		// ASSERT here leaves only this helper, not the calling test.
		cred *c = prepare_creds();
		ASSERT_NE(c, nullptr);
		c->cap_effective = {{caps, 0}};
		c->cap_permitted = {{caps, 0}};
		ASSERT_EQ(commit_creds(c), 0);
	}

	task_struct target;
	mm_struct target_mm;
	cred target_cred;
	ve_struct other_ve;
	ve_struct *saved_env = nullptr;
};

TEST_F(PtraceAccess, IdentitiesAndTheTracingCapability)
{
	// Just one bit is missing, so rows that differ only in this set show what that capability
	// decides.
	const u32 without_ptrace = kAllCaps & ~(1u << CAP_SYS_PTRACE);
	struct Case {
		const char *what;
		uid_t target_suid;
		int dumpable;
		bool has_mm;
		u32 caller_caps;
		int result;
	} cases[] = {
		{"same ids, dumpable", 0, 1, true, without_ptrace, 0},
		{"a saved uid of its own", 1000, 1, true, without_ptrace, -EPERM},
		{"a saved uid of its own, with the capability", 1000, 1, true, kAllCaps, 0},
		{"not dumpable", 0, 0, true, without_ptrace, -EPERM},
		{"not dumpable, with the capability", 0, 0, true, kAllCaps, 0},
		{"no address space", 0, 1, false, without_ptrace, -EPERM},
		{"no address space, with the capability", 0, 1, false, kAllCaps, 0},
	};
	for (const Case &c : cases) {
		// reset() comes first because it undoes both the target's changes and the caller's reduced
		// capabilities.
		reset();
		target_cred.suid = c.target_suid;
		set_dumpable(&target_mm, c.dumpable);
		target.mm = c.has_mm ? &target_mm : nullptr;
		caller_caps(c.caller_caps);
		EXPECT_EQ(__ptrace_may_access(&target, PTRACE_MODE_ATTACH), c.result) << c.what;
		// This variant returns a truth value rather than an error code, and reading must get the
		// same verdict as attaching.
		EXPECT_EQ(ptrace_may_access(&target, PTRACE_MODE_READ), c.result == 0) << c.what;
	}
	// A task may always look at itself.
	caller_caps(0);
	// Passes with no capabilities at all.
	EXPECT_EQ(__ptrace_may_access(current, PTRACE_MODE_ATTACH), 0);
}

TEST_F(PtraceAccess, ContainersSeeOnlyTheirOwnTraceableTasks)
{
	struct Case {
		const char *what;
		bool caller_in_container;
		bool target_in_container;
		unsigned vps_dumpable;
		int result;
	} cases[] = {
		{"host traces a container task", false, true, 1, 0},
		{"host traces a task not traceable from containers", false, false, 0, 0},
		{"container traces its own task", true, true, 1, 0},
		{"container traces a host task, even as root", true, false, 1, -EPERM},
		{"container task not traceable from containers", true, true, 0, -EPERM},
	};
	// caller_caps() is not used here, so the caller keeps every capability and a refusal can come
	// only from the container rules. With vps_dumpable 0, for example, the host gets 0 but a
	// container gets -EPERM for its own task.
	for (const Case &c : cases) {
		reset();
		target.ve_task_info.owner_env = c.target_in_container ? &other_ve : &ve0;
		target_mm.vps_dumpable = c.vps_dumpable;
		// The caller is placed by exec_env and the target by owner_env; other_ve serves merely as
		// an environment distinct from ve0.
		current->ve_task_info.exec_env = c.caller_in_container ? &other_ve : &ve0;
		EXPECT_EQ(__ptrace_may_access(&target, PTRACE_MODE_ATTACH), c.result) << c.what;
	}
}

}  // namespace
