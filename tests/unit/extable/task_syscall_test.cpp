// Reading the system call of the current task and of a sleeping task from its user-entry
// frame, and refusing when the task runs or ran while the frame was read.
#include <vector>

#include <gtest/gtest.h>

#include "fake_sched.h"

#include <asm/ptrace.h>
#include <quorv/errno.h>
#include <quorv/syscall.h>

namespace {

struct stack_task {
	alignas(16) unsigned long stack[THREAD_SIZE / sizeof(unsigned long)] = {};
	task_struct task = {};
	explicit stack_task(long state)
	{
		task.stack = stack;
		task.state = state;
	}
};

// A frame of a task inside call 4 with arguments 11..16.
void fill_frame(task_struct *t, unsigned long orig_ax)
{
	// The frame is written through the same helper that locates it for a reader, so this works for
	// init_task as well.
	pt_regs *r = task_pt_regs(t);
	*r = {.bx = 11, .cx = 12, .dx = 13, .si = 14, .di = 15, .bp = 16, .ax = (unsigned long)-ENOSYS,
	      .orig_ax = orig_ax, .ip = 0x0804a000, .sp = 0xbfff0000};
}

// Outputs start at zero, so an argument slot the call leaves alone reads as 0.
struct result {
	int ret;
	long callno = 0;
	std::vector<unsigned long> args = std::vector<unsigned long>(6, 0);
	unsigned long sp = 0, pc = 0;
};

// args has six slots, so a maxargs of 7 relies on the call refusing before it stores anything.
result read_syscall(task_struct *t, unsigned maxargs)
{
	result r;
	r.ret = task_current_syscall(t, &r.callno, r.args.data(), maxargs, &r.sp, &r.pc);
	return r;
}

class task_syscall : public ::testing::Test {
protected:
	// A test's hook may capture its locals by reference and must not outlive them.
	void TearDown() override { host_set_wait_task_inactive(nullptr); }
};

TEST_F(task_syscall, FrameSitsBelowTheTopEightBytesOfTheStack)
{
	stack_task t(TASK_INTERRUPTIBLE);
	// 8192 - 8 - 68 = 8116, so the frame covers bytes 8116 to 8183.
	EXPECT_EQ((char *)task_pt_regs(&t.task), (char *)t.stack + 8192 - 8 - 68);
}

TEST_F(task_syscall, ReadsCallArgumentsAndPointersOfSleepingAndCurrentTask)
{
	stack_task t(TASK_INTERRUPTIBLE);
	fill_frame(&t.task, 4);
	result r = read_syscall(&t.task, 3);
	ASSERT_EQ(r.ret, 0);
	EXPECT_EQ(r.callno, 4);
	EXPECT_EQ(r.args, (std::vector<unsigned long>{11, 12, 13, 0, 0, 0}));
	EXPECT_EQ(r.sp, 0xbfff0000u);
	EXPECT_EQ(r.pc, 0x0804a000u);

	fill_frame(&init_task, 4);  // the current task is read without waiting
	// An answer of 0 makes the read of a sleeping task fail with -EAGAIN, so success here shows
	// the answer was not used.
	host_set_wait_task_inactive([](task_struct *, long) -> unsigned long { return 0; });
	r = read_syscall(&init_task, 6);
	ASSERT_EQ(r.ret, 0);
	EXPECT_EQ(r.args, (std::vector<unsigned long>{11, 12, 13, 14, 15, 16}));
}

TEST_F(task_syscall, OutsideASystemCallGivesMinusOneAndNoArguments)
{
	stack_task t(TASK_UNINTERRUPTIBLE);
	// An orig_ax of -1 marks a frame that no system call made; the stack and instruction pointers
	// are still reported.
	fill_frame(&t.task, (unsigned long)-1);
	result r = read_syscall(&t.task, 6);
	ASSERT_EQ(r.ret, 0);
	EXPECT_EQ(r.callno, -1);
	EXPECT_EQ(r.args, std::vector<unsigned long>(6, 0));
	EXPECT_EQ(r.pc, 0x0804a000u);
}

TEST_F(task_syscall, RefusesWhenTheFrameCannotBeReadSafely)
{
	const struct {
		const char *what;
		long state;
		// One answer is taken before the frame is read and one after. Equal nonzero counts, as 5
		// and 5, mean the task did not run between; 5 and 6 mean it did. The first two cases carry
		// good counts, so their refusal must come from maxargs or the state.
		std::vector<unsigned long> counts;  // successive wait_task_inactive answers
		unsigned maxargs;
		int want;
	} cases[] = {
		{"too many arguments", TASK_INTERRUPTIBLE, {1, 1}, 7, -EINVAL},
		{"running", TASK_RUNNING, {1, 1}, 6, -EAGAIN},
		{"left its state", TASK_INTERRUPTIBLE, {0, 0}, 6, -EAGAIN},
		{"ran meanwhile", TASK_INTERRUPTIBLE, {5, 6}, 6, -EAGAIN},
		{"stayed off the CPU", TASK_INTERRUPTIBLE, {5, 5}, 6, 0},
	};
	for (const auto &c : cases) {
		stack_task t(c.state);
		fill_frame(&t.task, 4);
		size_t calls = 0;
		host_set_wait_task_inactive([&](task_struct *p, long state) {
			EXPECT_EQ(p, &t.task);
			EXPECT_EQ(state, c.state);
			// at() throws on a third call, so waiting more than twice fails the test.
			return c.counts.at(calls++);
		});
		EXPECT_EQ(read_syscall(&t.task, c.maxargs).ret, c.want) << c.what;
	}
}

} // namespace
