// User-mode helpers and module requests: what the exec call and a module request hand to the
// "khelper" queue, the three ways of waiting, the refusals, the switch for suspend and the cap
// on concurrent requests.
#include <gtest/gtest.h>

#include "fake_sched.h"
#include "host_kernel.h"
#include "umh_child_host.h"

#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <quorv/ve.h>

#include <string>
#include <vector>

// Calls the helper and module-request code directly and compares its return values with the list
// of helpers the simulated host recorded as started. Through host_helper_status a test chooses the
// outcome, and host_hold_helpers keeps started helpers from finishing so that waiting and the cap
// become visible. SetUp creates the queue and resets the global settings; TearDown must let held
// helpers go before it destroys the queue.
extern "C" int kmod_loop_msg;
// The fork limit, which sets the cap on concurrent requests; the tests choose it.
extern "C" int max_threads;
int max_threads = 200;

namespace {

using strings = std::vector<std::string>;

class KmodTest : public ::testing::Test {
protected:
	int saved_max_threads = max_threads;

	void SetUp() override
	{
		cred_init();
		usermodehelper_init();
		strcpy(modprobe_path, "/sbin/modprobe");
		max_threads = 200;
		kmod_loop_msg = 0;
	}
	void TearDown() override
	{
		// Release comes first because destroying the queue waits for the work on it, and a helper
		// still held would never finish. The later usermodehelper_enable undoes a disable that a
		// test left in force.
		host_release_helpers();
		destroy_workqueue(khelper_wq);
		khelper_wq = nullptr;
		usermodehelper_enable();
		max_threads = saved_max_threads;
	}
};

char prog[] = "/bin/prog";
char arg1[] = "one";
char env1[] = "A=1";

TEST_F(KmodTest, ModuleRequestRunsTheLoaderWithItsArgumentsEnvironmentAndWaitMode)
{
	struct {
		bool wait;
		int expected_wait;
	} cases[] = {{true, UMH_WAIT_PROC}, {false, UMH_WAIT_EXEC}};
	for (auto &c : cases) {
		host_helper_status = 0x100;
		EXPECT_EQ(__request_module(c.wait, "char-major-%d-%d", 10, 7), 0x100);
	}
	auto s = host_helpers_started();
	ASSERT_EQ(s.size(), 2u);
	for (unsigned i = 0; i < 2; i++) {
		EXPECT_EQ(s[i].path, "/sbin/modprobe");
		EXPECT_EQ(s[i].argv, (strings{"/sbin/modprobe", "-q", "--", "char-major-10-7"}));
		EXPECT_EQ(s[i].envp, (strings{"HOME=/", "TERM=quorv", "PATH=/sbin:/usr/sbin:/bin:/usr/bin"}));
		EXPECT_EQ(s[i].wait, cases[i].expected_wait);
	}
}

TEST_F(KmodTest, ModuleNamesOfSixtyCharactersAreRefusedBeforeAnythingStarts)
{
	// A name of 59 characters fills 60 bytes with its terminator and passes; one of 60 needs 61
	// and is refused. The single start recorded below belongs to the first case.
	struct {
		size_t len;
		int result;
	} cases[] = {{59, 0}, {60, -ENAMETOOLONG}, {200, -ENAMETOOLONG}};
	for (auto &c : cases) {
		std::string name(c.len, 'm');
		EXPECT_EQ(request_module("%s", name.c_str()), c.result) << c.len;
	}
	ASSERT_EQ(host_helpers_started().size(), 1u);
	EXPECT_EQ(host_helpers_started()[0].argv[3], std::string(59, 'm'));
}

TEST_F(KmodTest, EmptyLoaderPathSucceedsWithoutStartingAnything)
{
	modprobe_path[0] = 0;
	// An error status is set so that a started helper would show in the result: 0 can only come
	// from the early exit on the empty path.
	host_helper_status = -ENOENT;
	EXPECT_EQ(request_module("fs-%s", "ext2"), 0);
	EXPECT_TRUE(host_helpers_started().empty());
}

TEST_F(KmodTest, InsideAContainerNeitherRequestsNorHelpersStart)
{
	ve_struct guest{};
	ve_struct *saved = current->ve_task_info.exec_env;
	current->ve_task_info.exec_env = &guest;
	EXPECT_EQ(request_module("binfmt-%04x", 0x1234), -EPERM);
	char *argv[] = {prog, nullptr};
	EXPECT_EQ(call_usermodehelper(prog, argv, nullptr, UMH_WAIT_PROC), -EPERM);
	// EXPECT checks do not leave the function, so this line runs even after a failed one. Without
	// it the task would keep a pointer to a local variable of this test.
	current->ve_task_info.exec_env = saved;
	EXPECT_TRUE(host_helpers_started().empty());
}

TEST_F(KmodTest, EachWaitModeGivesItsResult)
{
	char *argv[] = {prog, arg1, nullptr};
	char *envp[] = {env1, nullptr};
	struct {
		umh_wait wait;
		int status;
		int result;
	} cases[] = {
		{UMH_WAIT_PROC, 0x200, 0x200},     // the program's wait status
		{UMH_WAIT_EXEC, -ENOENT, -ENOENT}, // the exec error
		{UMH_NO_WAIT, -ENOENT, 0},         // nobody learns the outcome
	};
	for (auto &c : cases) {
		host_helper_status = c.status;
		EXPECT_EQ(call_usermodehelper(prog, argv, envp, c.wait), c.result) << c.wait;
		// A no-wait call may return before its work has run, so the flush makes sure the helper is
		// recorded before the list is read.
		flush_workqueue(khelper_wq);
	}
	auto s = host_helpers_started();
	ASSERT_EQ(s.size(), 3u);
	for (unsigned i = 0; i < 3; i++) {
		EXPECT_EQ(s[i].path, "/bin/prog");
		EXPECT_EQ(s[i].argv, (strings{"/bin/prog", "one"}));
		EXPECT_EQ(s[i].envp, (strings{"A=1"}));
		EXPECT_EQ(s[i].wait, cases[i].wait);
	}
}

TEST_F(KmodTest, CleanupRunsOnceWhateverTheOutcome)
{
	static int cleanups;
	char *argv[] = {prog, nullptr};
	struct {
		umh_wait wait;
		bool disabled;
	} cases[] = {{UMH_WAIT_PROC, false}, {UMH_WAIT_EXEC, false}, {UMH_NO_WAIT, false}, {UMH_WAIT_PROC, true}};
	for (auto &c : cases) {
		cleanups = 0;
		usermodehelper_disabled = c.disabled;
		subprocess_info *info = call_usermodehelper_setup(prog, argv, nullptr, GFP_KERNEL);
		ASSERT_NE(info, nullptr);
		call_usermodehelper_setcleanup(info, [](char **, char **) { cleanups++; });
		call_usermodehelper_exec(info, c.wait);
		// The cleanup of a no-wait helper can run on the queue after the exec call has returned;
		// the flush settles it before counting. The disabled case must clean up too, although
		// nothing starts.
		flush_workqueue(khelper_wq);
		EXPECT_EQ(cleanups, 1) << c.wait;
	}
	usermodehelper_disabled = 0;
}

TEST_F(KmodTest, DisabledHelpersFailWithEbusyAndStartNothing)
{
	EXPECT_EQ(usermodehelper_disable(), 0);
	char *argv[] = {prog, nullptr};
	EXPECT_EQ(call_usermodehelper(prog, argv, nullptr, UMH_WAIT_EXEC), -EBUSY);
	EXPECT_EQ(request_module("x"), -EBUSY);
	usermodehelper_enable();
	EXPECT_EQ(call_usermodehelper(prog, argv, nullptr, UMH_WAIT_EXEC), 0);
	EXPECT_EQ(host_helpers_started().size(), 1u);
}

// A helper started without waiting has left the exec call: disabling does not wait for it.
TEST_F(KmodTest, DisableDoesNotWaitForHelpersNobodyWaitsFor)
{
	host_hold_helpers(true);
	char *argv[] = {prog, nullptr};
	EXPECT_EQ(call_usermodehelper(prog, argv, nullptr, UMH_NO_WAIT), 0);
	host_wait_helpers_started(1);
	EXPECT_EQ(usermodehelper_disable(), 0);
	EXPECT_EQ(usermodehelper_disabled, 1);
}

TEST_F(KmodTest, DisableGivesUpOnAHelperStillRunningAndEnablesAgain)
{
	host_hold_helpers(true);
	// UMH_WAIT_PROC blocks its caller until the held helper finishes, so the request needs a task
	// of its own while this one tries to disable.
	fake_task *waiter = fake_task_start("requester", [] {
		char *argv[] = {prog, nullptr};
		EXPECT_EQ(call_usermodehelper(prog, argv, nullptr, UMH_WAIT_PROC), 0);
	});
	host_wait_helpers_started(1);
	EXPECT_EQ(usermodehelper_disable(), -EAGAIN);
	EXPECT_EQ(usermodehelper_disabled, 0);
	host_release_helpers();
	fake_task_join(waiter);
	EXPECT_EQ(usermodehelper_disable(), 0);
}

// With max_threads 40 at most 20 requests run at once; a runaway is reported five times only.
TEST_F(KmodTest, TwentyFirstConcurrentRequestFailsWithEnomem)
{
	max_threads = 40;
	host_hold_helpers(true);
	std::vector<fake_task *> requesters;
	for (int i = 0; i < 20; i++)
		requesters.push_back(fake_task_start("requester", [i] { EXPECT_EQ(request_module("m%d", i), 0); }));
	// All 20 must hold their places first; with fewer, a runaway request would be let in and this
	// task would block on a held helper.
	host_wait_helpers_started(20);

	host_log_clear();
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(request_module("runaway%d", i), -ENOMEM);
	std::string log = host_log();
	for (int i = 0; i < 7; i++) {
		std::string line = "request_module: runaway loop modprobe runaway" + std::to_string(i) + "\n";
		EXPECT_EQ(log.find(line) != std::string::npos, i < 5) << i;
	}

	host_hold_helpers(false);
	host_release_helpers();
	for (fake_task *t : requesters)
		fake_task_join(t);
	EXPECT_EQ(request_module("after"), 0);
	// Twenty held requests and the one after them make 21; the seven refused ones started nothing.
	EXPECT_EQ(host_helpers_started().size(), 21u);
}

}  // namespace
