// The scheduler's text views: the feature bits read and written, a task's record in its
// exact format, the console dump's state letters, and the whole-system dump.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../../../kernel/sched_internal.h"
#include "host_kernel.h"
#include "sched_current_host.h"

#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/sched_debug.h>
#include <quorv/spinlock.h>

// Text is checked by two routes: views given a file write through the sched_debug_seq_write hook,
// which the fixture points at seq_write and so into the shared seq_text, while views without a
// file land in the host log. SetUp rebuilds CPU 0's run queue with init_task as the current task,
// so a test starts from default feature bits and empty text. A test that renders the feature line
// twice relies on feat_line clearing seq_text between, and tests that read the console clear the
// host log first. TearDown unhooks the writer and puts the task list links back.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}
// Task creation is not linked here: the task list and its lock are the test's.
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
}

namespace {

std::string seq_text;
// The length is passed on, so the text need not end in a NUL. The file argument is ignored, which
// lets a made-up pointer stand in for one.
void seq_write(seq_file *, const char *text, unsigned int len) { seq_text.append(text, len); }
// Any non-null file: the views only hand it to the writer.
seq_file *const file_of_test = reinterpret_cast<seq_file *>(&seq_text);

class SchedDebug : public ::testing::Test {
protected:
	list_head saved_tasks;

	void SetUp() override
	{
		seq_text.clear();
		sched_debug_seq_write = seq_write;
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		host_set_current(&init_task);
		// The run queue and root domain outlive a single test, so counts would carry over. They
		// are cleared before sched_init, because clearing them later would wipe what it sets up.
		std::memset(static_cast<void *>(cpu_rq(0)), 0, sizeof(rq));
		std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
		set_cpu_active(0, true);
		saved_tasks = init_task.tasks;
		// With its list head pointing at itself, init_task has no neighbours, so a walk of the
		// task list meets no other task. The old links were copied just above for TearDown.
		INIT_LIST_HEAD(&init_task.tasks);
		std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
		init_task.state = TASK_RUNNING;
		task_thread_info(&init_task)->cpu = 0;
		sched_init();
		init_idle_bootup_task(&init_task);
	}

	void TearDown() override
	{
		sched_debug_seq_write = nullptr;
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		init_task.tasks = saved_tasks;
		init_task.state = TASK_RUNNING;
	}

	// Returns the writer's own result. On success the file position must have moved by just that
	// many bytes: "HRTICK\n" returns 7 and leaves pos at 7. The position is not checked after a
	// refusal.
	ssize_t write_feat(const char *text)
	{
		loff_t pos = 0;
		ssize_t n = sched_feat_write(nullptr, text, std::strlen(text), &pos);
		if (n >= 0) {
			EXPECT_EQ(pos, n);
		}
		return n;
	}

	// Clears the capture first, so the string returned holds a single rendering, not this one
	// appended to earlier output.
	std::string feat_line()
	{
		seq_text.clear();
		sched_feat_show(file_of_test, nullptr);
		return seq_text;
	}
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

TEST_F(SchedDebug, FeatureLineNamesEveryBitAndMarksTheClearOnes)
{
	std::string line = feat_line();
	EXPECT_EQ(count_of(line, "NO_"), 9u);
	// The tail is 12 characters: ten for the name, a space and the newline. Finding it at size
	// minus 12 pins it to the very end of the line.
	EXPECT_EQ(line.rfind("OWNER_SPIN \n"), line.size() - 12);
	EXPECT_EQ(line.find("FAIR_SLEEPERS GENTLE_FAIR_SLEEPERS NO_NORMALIZED_SLEEPER "), 0u);
	// Sets each bit below __SCHED_FEAT_NR, so no name may carry the prefix.
	sysctl_sched_features = (1U << __SCHED_FEAT_NR) - 1;
	EXPECT_EQ(count_of(feat_line(), "NO_"), 0u);
}

TEST_F(SchedDebug, FeatureWritesSetClearOrRefuse)
{
	struct feat_case {
		const char *text;
		ssize_t result;
		unsigned int features;
	};
	// The result counts the bytes taken, not the length of the name: two spaces, 16 letters and
	// two spaces give 20. A name must match as a whole, so both a shortened and a lengthened one
	// are refused, and a refusal leaves the bits as they were.
	const feat_case cases[] = {
		{"NO_LAST_BUDDY", 13, SCHED_FEAT_DEFAULT & ~(1U << 15)},
		{"HRTICK\n", 7, SCHED_FEAT_DEFAULT | (1U << 18)},
		{"  NO_FAIR_SLEEPERS  ", 20, SCHED_FEAT_DEFAULT & ~1U},
		{"LAST_BUDDYX", -EINVAL, SCHED_FEAT_DEFAULT},
		{"LAST", -EINVAL, SCHED_FEAT_DEFAULT},
		{"NO_", -EINVAL, SCHED_FEAT_DEFAULT},
		{"", -EINVAL, SCHED_FEAT_DEFAULT},
	};
	for (const feat_case &fc : cases) {
		// Each case starts from the defaults again; otherwise a bit changed by one row would show
		// up in the next.
		sysctl_sched_features = SCHED_FEAT_DEFAULT;
		EXPECT_EQ(write_feat(fc.text), fc.result) << fc.text;
		EXPECT_EQ(sysctl_sched_features, fc.features) << fc.text;
	}
	// Cleared, then set again by the bare name.
	sysctl_sched_features = SCHED_FEAT_DEFAULT;
	// The pair ends at the default value only because bit 15 is set there, so this also pins that
	// default.
	write_feat("NO_LAST_BUDDY");
	write_feat("LAST_BUDDY\n");
	EXPECT_EQ(sysctl_sched_features, SCHED_FEAT_DEFAULT);
}

TEST_F(SchedDebug, FeatureWriteTakesAtMost63Bytes)
{
	// 13 + 80 = 93 bytes are offered and 63 are taken, a short write. The name lies within the
	// first 63 and the spaces after it are trimmed, so the bit is still cleared.
	std::string longer = "NO_LAST_BUDDY" + std::string(80, ' ');
	loff_t pos = 0;
	EXPECT_EQ(sched_feat_write(nullptr, longer.c_str(), longer.size(), &pos), 63);
	EXPECT_EQ(pos, 63);
	EXPECT_FALSE(sysctl_sched_features & (1U << 15));
}

TEST_F(SchedDebug, TaskRecordInItsExactFormat)
{
	task_struct &p = init_task;
	signal_struct *saved = p.signal;
	p.signal = nullptr;  // its signal data is gone
	// The field is unsigned but shown as signed nanoseconds in milliseconds with six decimals, so
	// -2500000 reads -2.500000.
	p.se.vruntime = (u64)-2500000;
	p.se.sum_exec_runtime = 1234567;
	p.nvcsw = 3;
	p.nivcsw = 4;
	proc_sched_show_task(&p, file_of_test);
	// Put back straight after the call, as init_task is shared by the tests. Without signal data
	// the header reports one thread.
	p.signal = saved;
	std::string head = std::string(p.comm) + " (" + std::to_string(p.pid) + ", #threads: 1)\n" +
			   std::string(57, '-') + "\n";
	EXPECT_EQ(seq_text.find(head), 0u) << seq_text;
	EXPECT_NE(seq_text.find("se.vruntime                        :            -2.500000\n"), std::string::npos)
		<< seq_text;
	EXPECT_NE(seq_text.find("se.sum_exec_runtime                :             1.234567\n"), std::string::npos);
	// The total is the sum of the voluntary and involuntary counts, 3 + 4.
	EXPECT_NE(seq_text.find("nr_switches                        :                    7\n"), std::string::npos);
	EXPECT_NE(seq_text.find("nr_involuntary_switches            :                    4\n"), std::string::npos);
	// The value depends on the clock, so only the label is checked.
	EXPECT_NE(seq_text.find("clock-delta                        :"), std::string::npos);

	proc_sched_set_task(&p);
	EXPECT_EQ(p.se.sum_exec_runtime, 0u);
	EXPECT_EQ(p.nvcsw + p.nivcsw, 0u);
}

TEST_F(SchedDebug, ConsoleDumpShowsOneLetterPerState)
{
	struct state_case {
		long state;
		char letter;
	};
	const state_case cases[] = {
		{TASK_RUNNING, 'R'}, {TASK_INTERRUPTIBLE, 'S'}, {TASK_UNINTERRUPTIBLE, 'D'},
		{__TASK_STOPPED, 'T'}, {TASK_DEAD, '?'},
	};
	for (const state_case &sc : cases) {
		host_log_clear();
		init_task.state = sc.state;
		sched_show_task(&init_task);
		// The odd state is needed only during the dump; the task is runnable again before the log
		// is read.
		init_task.state = TASK_RUNNING;
		char want[32];
		// The name is padded or cut to 13 characters. Prefix, name, space, letter and space make
		// 19 characters, which fit the buffer.
		std::snprintf(want, sizeof(want), "<6>%-13.13s %c ", init_task.comm, sc.letter);
		EXPECT_EQ(host_log().find(want), 0u) << sc.state << ": " << host_log();
	}
}

TEST_F(SchedDebug, WholeDumpGoesToTheConsoleWithoutAFile)
{
	host_log_clear();
	show_state_filter(0);
	std::string log = host_log();
	EXPECT_EQ(log.find("<6>  task          taskaddr stack   pid father\n"), 0u);
	EXPECT_NE(log.find("Sched Debug Version: v0.09, "), std::string::npos);
	EXPECT_NE(log.find("cpu#0, "), std::string::npos);
	EXPECT_NE(log.find("  .nr_running                    : 0\n"), std::string::npos);
	EXPECT_NE(log.find("cfs_rq[0]:\n"), std::string::npos);
	EXPECT_NE(log.find("rt_rq[0]:\n"), std::string::npos);
	EXPECT_NE(log.find("runnable tasks:\n"), std::string::npos);
	// The hook is installed, so empty text shows that a dump without a file bypasses it.
	EXPECT_TRUE(seq_text.empty());
}

TEST_F(SchedDebug, SystemDumpListsTheTunablesAndQueues)
{
	sched_debug_show(file_of_test, nullptr);
	EXPECT_EQ(seq_text.find("Sched Debug Version: v0.09, "), 0u);
	// Nanosecond tunables are shown in milliseconds: 5.000000 stands for 5000000 ns.
	EXPECT_NE(seq_text.find("  .sysctl_sched_latency                    : 5.000000\n"), std::string::npos) << seq_text;
	char feats[80];
	std::snprintf(feats, sizeof(feats), "  .%-40s: %u\n", "sysctl_sched_features", SCHED_FEAT_DEFAULT);
	EXPECT_NE(seq_text.find(feats), std::string::npos);
	EXPECT_NE(seq_text.find("  .MIN_vruntime                  : 0.000001\n"), std::string::npos)
		<< "an empty tree shows -1 split as magnitude with a negated whole part";
	EXPECT_NE(seq_text.find("  .rt_nr_running                 : 0\n"), std::string::npos);
	EXPECT_EQ(seq_text.back(), '\n');
}

}  // namespace
