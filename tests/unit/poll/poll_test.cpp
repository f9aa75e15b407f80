// The waiting side of select and poll: where registrations go (inline, then pages), that every
// one is unhooked again, the key filter of the wake function, and single passes of both calls.
#include "capable_host.h"
#include "fake_machine.h"

#include <quorv/mm.h>
#include "ramfs_world.h"

#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/poll.h>
#include <quorv/sched.h>
#include <quorv/syscalls.h>
#include <quorv/time.h>

namespace {

class PollWorld : public RamfsWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 1024, .high = 0});
		ramfs_up(0);
		host_set_capable(true);
		ASSERT_EQ(init_pipe_fs(), 0);
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
		int fds[2] = {-1, -1};
		ASSERT_EQ(sys_pipe2(fds, O_NONBLOCK), 0);
		rfd = fds[0];
		wfd = fds[1];
	}
	void TearDown() override
	{
		files_struct *f = current->files;
		current->files = saved_files;
		unsigned long saved_mapnr = max_mapnr;
		// Bit waits on host words must not take them for frames.
		max_mapnr = 0;
		put_files_struct(f);
		exit_pipe_fs();
		ramfs_down();
		max_mapnr = saved_mapnr;
	}
	file *at(int fd) { return current->files->fdt->fd[fd]; }
	int count_of(int fd) { return at(fd)->f_count.counter; }
	wait_queue_head_t *pipe_wait() { return &at(rfd)->f_path.dentry->d_inode->i_pipe->wait; }
	// A descriptor number that is surely not open.
	static constexpr int closed_fd = 20;

	files_struct *saved_files = nullptr;
	int rfd = -1, wfd = -1;
};

TEST_F(PollWorld, RegistrationsSpillFromInlineIntoPagesAndAllAreUnhooked)
{
	// 18 inline, 127 on the first page, 2 on a second.
	constexpr int n = N_INLINE_POLL_ENTRIES + POLL_TABLE_PAGE_ENTRIES + 2;
	static wait_queue_head_t heads[n];
	for (auto &h : heads)
		init_waitqueue_head(&h);
	int before = count_of(rfd);

	poll_wqueues pwq;
	poll_initwait(&pwq);
	pwq.pt.key = POLLIN;
	for (auto &h : heads)
		poll_wait(at(rfd), &h, &pwq.pt);
	EXPECT_EQ(pwq.error, 0);
	EXPECT_EQ(pwq.inline_index, N_INLINE_POLL_ENTRIES);
	ASSERT_NE(pwq.table, nullptr);
	ASSERT_NE(pwq.table->next, nullptr);
	EXPECT_EQ(pwq.table->next->next, nullptr);
	EXPECT_EQ(pwq.table->entry - pwq.table->entries, 2);
	EXPECT_EQ(count_of(rfd), before + n) << "every registration holds the file";
	for (auto &h : heads)
		ASSERT_TRUE(waitqueue_active(&h));

	// A wakeup whose key misses the registered events neither wakes nor triggers.
	wait_queue_t *w = list_entry(heads[0].task_list.next, wait_queue_t, task_list);
	EXPECT_EQ(w->func(w, TASK_NORMAL, 0, (void *)(unsigned long)POLLOUT), 0);
	EXPECT_EQ(pwq.triggered, 0);

	poll_freewait(&pwq);
	for (auto &h : heads)
		EXPECT_FALSE(waitqueue_active(&h));
	EXPECT_EQ(count_of(rfd), before);
}

TEST_F(PollWorld, PollPassWithZeroDeadlineReportsAndRegistersNothing)
{
	ASSERT_EQ(sys_write(wfd, "x", 1), 1);
	pollfd fds[] = {
		{rfd, POLLIN, 0}, {wfd, POLLIN, 0}, {-1, POLLIN, 0}, {closed_fd, POLLIN, 0}, {wfd, POLLOUT, 0},
	};
	timespec zero = {0, 0};
	EXPECT_EQ(do_sys_poll(fds, 5, &zero), 3);
	EXPECT_EQ(fds[0].revents, POLLIN);
	EXPECT_EQ(fds[1].revents, 0) << "only the asked events and errors are reported";
	EXPECT_EQ(fds[2].revents, 0);
	EXPECT_EQ(fds[3].revents, POLLNVAL);
	EXPECT_EQ(fds[4].revents, POLLOUT);
	EXPECT_FALSE(waitqueue_active(pipe_wait()));

	EXPECT_EQ(do_sys_poll((pollfd *)nullptr, 0, &zero), 0);
	EXPECT_EQ(do_sys_poll((pollfd *)nullptr, 1, &zero), -EFAULT);
}

TEST_F(PollWorld, SelectCountsEachSetAndRefusesDescriptorsNotOpen)
{
	ASSERT_EQ(sys_write(wfd, "x", 1), 1);
	struct cases {
		unsigned long in, out, ex;
		int n;
		int result;
		unsigned long res_in, res_out;
	};
	unsigned long r = 1UL << rfd, w = 1UL << wfd, c = 1UL << closed_fd;
	const cases table[] = {
		{r | w, w, 0, 64, 2, r, w},               // the write end is never readable
		{r, r | w, r, 64, 2, r, w},               // an idle pipe has no exception
		{r, c, 0, 64, -EBADF, 0, 0},              // refused even though rfd is ready
		{r, c, 0, closed_fd, 1, r, 0},            // beyond n nothing is looked at
		{r, 0, 0, 1 << 30, 1, r, 0},              // n is clamped to the table
		{0, 0, 0, -1, -EINVAL, 0, 0},
	};
	for (const cases &t : table) {
		unsigned long in[2] = {t.in, 0}, out[2] = {t.out, 0}, ex[2] = {t.ex, 0};
		timespec zero = {0, 0};
		EXPECT_EQ(core_sys_select(t.n, in, out, ex, &zero), t.result) << t.in << " " << t.out;
		if (t.result >= 0) {
			EXPECT_EQ(in[0], t.res_in);
			EXPECT_EQ(out[0], t.res_out);
		}
	}
	EXPECT_FALSE(waitqueue_active(pipe_wait()));
}

// The timer slack of a sleep: a thousandth of the time left (a fifth of that more for a nice
// task), at most 100 ms, none for a real-time task, never below the task's own slack.
TEST(PollTimeout, SlackFollowsTimeLeftNiceAndRealTime)
{
	struct slack_case {
		const char *what;
		long seconds_left;
		int nice;
		bool real_time;
		unsigned long own_slack;
		long expected;
	};
	const slack_case cases[] = {
		{"10 s left", 10, 0, false, 0, 10000000},
		{"10 s left, nice", 10, 5, false, 0, 50000000},
		{"200 s left: capped", 200, 0, false, 0, 100000000},
		{"200 s left, larger own slack", 200, 0, false, 200000000, 200000000},
		{"10 s left, small own slack", 10, 0, false, 50000, 10000000},
		{"deadline passed", 0, 0, false, 50000, 50000},
		{"real time", 10, 0, true, 50000, 0},
	};
	task_struct *t = current;
	const int prio = t->prio, static_prio = t->static_prio;
	const unsigned long own = t->timer_slack_ns;
	for (const slack_case &c : cases) {
		t->static_prio = DEFAULT_PRIO + c.nice;
		t->prio = c.real_time ? MAX_RT_PRIO - 1 : t->static_prio;
		t->timer_slack_ns = c.own_slack;
		timespec end = {0, 0};
		if (c.seconds_left) {
			ASSERT_EQ(poll_select_set_timeout(&end, c.seconds_left, 0), 0);
		}
		// Whatever the clock did meanwhile costs a thousandth of it.
		EXPECT_NEAR(estimate_accuracy(&end), c.expected, 1000) << c.what;
	}
	t->prio = prio;
	t->static_prio = static_prio;
	t->timer_slack_ns = own;
}

TEST(PollTimeout, DeadlineFromSecondsAndNanoseconds)
{
	timespec to = {7, 7};
	EXPECT_EQ(poll_select_set_timeout(&to, 0, 0), 0);
	EXPECT_EQ(to.tv_sec, 0);
	EXPECT_EQ(to.tv_nsec, 0);
	EXPECT_EQ(poll_select_set_timeout(&to, -1, 0), -EINVAL);
	EXPECT_EQ(poll_select_set_timeout(&to, 0, 1000000000), -EINVAL);
	EXPECT_EQ(poll_select_set_timeout(&to, 0, -1), -EINVAL);
}

}  // namespace
