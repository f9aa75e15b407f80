// POSIX message queues through the C library: priority order, sizes, timeouts, notification
// by signal and by thread, the byte limit, the queue file's status line, poll, the limits under
// /proc/sys/fs/mqueue and private IPC name spaces.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "proc_text.h"

namespace {

// Runs message queues through the C library and uses direct system calls where the library's own
// would get in the way. Each test makes a Queue under its own name, which is unlinked on both
// entry and exit, so a run does not depend on what an earlier one left behind. Work that would
// alter the process for good, such as limits, name spaces or the helper thread, goes through
// in_child, whose result is the child's exit code. The signal and thread callbacks report through
// two atomic counters that the tests poll.
constexpr unsigned long kNewIpc = 0x08000000;

// A fresh queue of its own name, unlinked and closed at the end of the test.
struct Queue {
	std::string name;
	mqd_t q = (mqd_t)-1;
	explicit Queue(const char *n, long maxmsg = 4, long msgsize = 16, int flags = O_RDWR)
		: name(n)
	{
		// O_EXCL refuses an existing name, so a queue left by an earlier run has to go first.
		mq_unlink(n);
		mq_attr a = {};
		a.mq_maxmsg = maxmsg;
		a.mq_msgsize = msgsize;
		q = mq_open(n, flags | O_CREAT | O_EXCL, 0600, &a);
	}
	~Queue()
	{
		if (q != (mqd_t)-1)
			mq_close(q);
		mq_unlink(name.c_str());
	}
};

template <typename Fn> int in_child(Fn fn)
{
	// The child leaves through _exit, so destructors do not run there. A copied Queue therefore
	// cannot unlink the parent's name. The result is the value of fn, or -1 if the child did not
	// exit normally.
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// The timed calls take an absolute CLOCK_REALTIME time. One carry is enough, since both parts are
// below a second: 900 ms on the clock plus 250 gives 1150, so one second more and 150 ms.
timespec from_now(long ms)
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	t.tv_sec += ms / 1000;
	t.tv_nsec += (ms % 1000) * 1000000;
	if (t.tv_nsec >= 1000000000) {
		t.tv_sec++;
		t.tv_nsec -= 1000000000;
	}
	return t;
}

std::string receive(mqd_t q, unsigned *prio = nullptr)
{
	// Receiving fails with EMSGSIZE if the buffer is smaller than the queue's message size; the
	// queues read through here use 16 and 32. An error comes back as text, so a comparison prints
	// it.
	char buf[64];
	ssize_t n = mq_receive(q, buf, sizeof(buf), prio);
	return n < 0 ? "error " + std::to_string(errno) : std::string(buf, (size_t)n);
}

std::atomic<int> signals_seen{0};
std::atomic<int> thread_calls{0};
void count_signal(int) { signals_seen++; }
// Adds the value from the registration, so the count also shows that the value arrived.
void count_thread(sigval v) { thread_calls += v.sival_int; }

}  // namespace

TEST(Mqueue, HigherPriorityFirstThenArrivalOrder)
{
	Queue t("/order");
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	ASSERT_EQ(mq_send(t.q, "5a", 2, 5), 0);
	ASSERT_EQ(mq_send(t.q, "7", 1, 7), 0);
	ASSERT_EQ(mq_send(t.q, "5b", 2, 5), 0);
	unsigned prio = 0;
	EXPECT_EQ(receive(t.q, &prio), "7");
	EXPECT_EQ(prio, 7u);
	EXPECT_EQ(receive(t.q), "5a");
	EXPECT_EQ(receive(t.q), "5b");
}

TEST(Mqueue, SizesPrioritiesAndTimeouts)
{
	Queue t("/sizes", 1, 8);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	char big[9] = "12345678";
	char small[4];
	// The error of a call, taken at once: 0 for success.
	auto err = [](long ret) { return ret < 0 ? errno : 0; };
	// 1000000000 is one more than the largest valid nanosecond count, while past is a valid time
	// just after the epoch.
	timespec bad = {0, 1000000000};
	timespec past = {1, 0};
	// The calls run while the table is built, and a braced list is evaluated from left to right,
	// so the rows happen in the order written. The send with room fills the only slot, which the
	// two sends after it find full and the last receive empties.
	struct Case {
		const char *what;
		int got;
		int want;
	};
	// In this order, against one queue of one slot. A bad timeout is an error only for a call
	// that has to wait.
	Case cases[] = {
		{"send over msgsize", err(mq_send(t.q, big, 9, 0)), EMSGSIZE},
		{"priority 32768", err(mq_send(t.q, "x", 1, 32768)), EINVAL},
		{"receive into less than msgsize", err(mq_receive(t.q, small, sizeof(small), nullptr)), EMSGSIZE},
		{"receive, bad timeout, empty", err(mq_timedreceive(t.q, big, 8, nullptr, &bad)), EINVAL},
		{"receive, past timeout, empty", err(mq_timedreceive(t.q, big, 8, nullptr, &past)), ETIMEDOUT},
		{"send, bad timeout, room", err(mq_timedsend(t.q, "x", 1, 0, &bad)), 0},
		{"send, bad timeout, full", err(mq_timedsend(t.q, "y", 1, 0, &bad)), EINVAL},
		{"send, past timeout, full", err(mq_timedsend(t.q, "y", 1, 0, &past)), ETIMEDOUT},
		{"receive, bad timeout, a message", err(mq_timedreceive(t.q, big, 8, nullptr, &bad)), 0},
	};
	// Only compares: by now every call has been made.
	for (const Case &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Mqueue, OpenFlagsAndAttributes)
{
	Queue t("/flags", 3, 32);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	mq_attr a = {};
	errno = 0;
	EXPECT_EQ(mq_open("/flags", O_RDWR | O_CREAT | O_EXCL, 0600, &a), (mqd_t)-1);
	EXPECT_EQ(errno, EEXIST);
	EXPECT_EQ(mq_open("/none", O_RDWR), (mqd_t)-1);
	EXPECT_EQ(errno, ENOENT);
	// Both access bits together are not a valid mode.
	EXPECT_EQ(mq_open("/flags", O_RDWR | O_WRONLY), (mqd_t)-1);
	EXPECT_EQ(errno, EINVAL);
	a.mq_maxmsg = 0;
	a.mq_msgsize = 8;
	EXPECT_EQ(mq_open("/zero", O_RDWR | O_CREAT, 0600, &a), (mqd_t)-1);
	EXPECT_EQ(errno, EINVAL);

	// A second open of the same queue, with its own access mode and flags. Close-on-exec is
	// expected although it was not asked for.
	mqd_t ro = mq_open("/flags", O_RDONLY);
	ASSERT_NE(ro, (mqd_t)-1);
	EXPECT_EQ(mq_send(ro, "x", 1, 0), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(fcntl(ro, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

	// O_NONBLOCK belongs to the open file, not to the queue.
	mq_attr set = {}, old = {};
	set.mq_flags = O_NONBLOCK;
	ASSERT_EQ(mq_setattr(ro, &set, &old), 0);
	EXPECT_EQ(old.mq_flags, 0);
	EXPECT_EQ(old.mq_maxmsg, 3);
	EXPECT_EQ(old.mq_msgsize, 32);
	char buf[32];
	// The queue is empty, so a blocking descriptor would hang here.
	EXPECT_EQ(mq_receive(ro, buf, sizeof(buf), nullptr), -1);
	EXPECT_EQ(errno, EAGAIN);
	ASSERT_EQ(mq_getattr(t.q, &old), 0);
	EXPECT_EQ(old.mq_flags, 0);
	set.mq_flags = O_NONBLOCK | O_APPEND;
	// Goes to the kernel directly, so that the extra flag is judged there: O_NONBLOCK is the only
	// one that can be set.
	EXPECT_EQ(syscall(SYS_mq_getsetattr, ro, &set, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	mq_close(ro);

	// An unlinked queue lives on in its open descriptors.
	ASSERT_EQ(mq_unlink("/flags"), 0);
	EXPECT_EQ(mq_unlink("/flags"), -1);
	EXPECT_EQ(errno, ENOENT);
	ASSERT_EQ(mq_send(t.q, "still", 5, 1), 0);
	EXPECT_EQ(receive(t.q), "still");
}

TEST(Mqueue, BlockedReceiverIsHandedTheMessage)
{
	Queue t("/handover", 2, 16);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	pid_t child = fork();
	if (child == 0) {
		// The delay lets the parent block in its receive first. The parent's ten second limit only
		// keeps a lost message from hanging the test.
		usleep(100000);
		_exit(mq_send(t.q, "late", 4, 3) == 0 ? 0 : 1);
	}
	timespec until = from_now(10000);
	char buf[16];
	unsigned prio = 0;
	ssize_t n = mq_timedreceive(t.q, buf, sizeof(buf), &prio, &until);
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_EQ(n, 4) << strerror(errno);
	EXPECT_EQ(std::string(buf, 4), "late");
	EXPECT_EQ(prio, 3u);
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Mqueue, SignalOnlyOnEmptyToNonEmptyAndOneOwner)
{
	Queue t("/notify", 4, 16);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	signal(SIGUSR1, count_signal);
	signals_seen = 0;
	sigevent ev = {};
	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = SIGUSR1;
	ASSERT_EQ(mq_notify(t.q, &ev), 0);
	// Another process cannot register while this one holds it.
	EXPECT_EQ(in_child([&] { return mq_notify(t.q, &ev) == -1 && errno == EBUSY ? 0 : 1; }), 0);

	// The first message makes the empty queue non-empty and sends the signal; the second finds it
	// non-empty and must not send another.
	ASSERT_EQ(mq_send(t.q, "a", 1, 0), 0);
	ASSERT_EQ(mq_send(t.q, "b", 1, 0), 0);
	// Waits for up to about a second, since the signal need not have arrived when mq_send returns.
	for (int i = 0; i < 1000 && signals_seen == 0; i++)
		usleep(1000);
	EXPECT_EQ(signals_seen.load(), 1);
	// The registration went with the signal: a new one is taken.
	EXPECT_EQ(mq_notify(t.q, &ev), 0);
	ASSERT_EQ(mq_send(t.q, "c", 1, 0), 0);  // not empty: no signal
	// Gives a wrong second signal time to arrive before the count is read again.
	usleep(20000);
	EXPECT_EQ(signals_seen.load(), 1);
	// Removes the registration that is still pending, before the default action of SIGUSR1, which
	// ends the process, is restored.
	EXPECT_EQ(mq_notify(t.q, nullptr), 0);
	signal(SIGUSR1, SIG_DFL);
}

// In a child: the C library's helper thread stays for the rest of the process.
TEST(Mqueue, ThreadNotificationOverNetlink)
{
	Queue t("/thread", 4, 16);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	EXPECT_EQ(in_child([&] {
			  sigevent ev = {};
			  ev.sigev_notify = SIGEV_THREAD;
			  ev.sigev_notify_function = count_thread;
			  ev.sigev_value.sival_int = 1;
			  if (mq_notify(t.q, &ev))
				  return 10;
			  if (mq_send(t.q, "x", 1, 0))
				  return 11;
			  // The callback runs on another thread, so the child polls for up to about two
			  // seconds. Code 12 means no call or more than one.
			  for (int i = 0; i < 2000 && thread_calls == 0; i++)
				  usleep(1000);
			  return thread_calls == 1 ? 0 : 12;
		  }),
		  0);
}

TEST(Mqueue, QueueBytesAreChargedAgainstTheLimit)
{
	EXPECT_EQ(in_child([] {
			  // The call itself: the C library's setrlimit takes a newer one this kernel lacks.
			  unsigned long r[2] = {1000, 1000};
			  if (syscall(SYS_setrlimit, RLIMIT_MSGQUEUE, r))
				  return 10;
			  mq_attr a = {};
			  a.mq_maxmsg = 10;
			  a.mq_msgsize = 100;  // 10 * (4 + 100) = 1040 bytes
			  mq_unlink("/charge");
			  if (mq_open("/charge", O_RDWR | O_CREAT, 0600, &a) != (mqd_t)-1 || errno != ENOMEM)
				  return 11;
			  // 10 * (4 + 90) = 940, below the limit of 1000.
			  a.mq_msgsize = 90;  // 940 bytes fit
			  mqd_t q = mq_open("/charge", O_RDWR | O_CREAT, 0600, &a);
			  if (q == (mqd_t)-1)
				  return 12;
			  mq_unlink("/charge");
			  return 0;
		  }),
		  0);
}

TEST(Mqueue, StatusLinePollAndLimits)
{
	mkdir("/dev/mqueue", 0755);
	// Takes away a mount that may already be there; neither this result nor that of mkdir matters,
	// as the mount below is checked.
	umount("/dev/mqueue");
	ASSERT_EQ(mount("mqueue", "/dev/mqueue", "mqueue", 0, nullptr), 0) << strerror(errno);
	Queue t("/status", 2, 16);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	ASSERT_EQ(mq_send(t.q, "hello", 5, 0), 0);
	// QSIZE counts the bytes waiting, 5 for "hello", not the messages.
	EXPECT_EQ(read_file("/dev/mqueue/status"),
		  "QSIZE:5          NOTIFY:0     SIGNO:0     NOTIFY_PID:0     \n");
	struct stat st;
	ASSERT_EQ(stat("/dev/mqueue/status", &st), 0);
	// The reported size is not the length of the text, which is 60 characters here.
	EXPECT_EQ(st.st_size, 80);

	// One of two slots is used, so the queue can be both read and written; the second message
	// fills it and leaves only POLLIN.
	pollfd p = {t.q, POLLIN | POLLOUT, 0};
	ASSERT_EQ(poll(&p, 1, 0), 1);
	EXPECT_EQ(p.revents, POLLIN | POLLOUT);
	ASSERT_EQ(mq_send(t.q, "full", 4, 0), 0);
	ASSERT_EQ(poll(&p, 1, 0), 1);
	EXPECT_EQ(p.revents, POLLIN);

	EXPECT_EQ(read_file("/proc/sys/fs/mqueue/queues_max"), "256\n");
	EXPECT_EQ(read_file("/proc/sys/fs/mqueue/msg_max"), "10\n");
	EXPECT_EQ(read_file("/proc/sys/fs/mqueue/msgsize_max"), "8192\n");
	umount("/dev/mqueue");
}

TEST(Mqueue, PrivateNameSpaceHasItsOwnQueuesAndLimits)
{
	Queue t("/shared_name", 2, 16);
	ASSERT_NE(t.q, (mqd_t)-1) << strerror(errno);
	EXPECT_EQ(in_child([] {
			  // Moves only the child into a new name space, where the parent's queue must not be
			  // found by its name.
			  if (syscall(SYS_unshare, kNewIpc) != 0)
				  return 10;
			  if (mq_open("/shared_name", O_RDWR) != (mqd_t)-1 || errno != ENOENT)
				  return 11;
			  // The write changes the limit of the child's own name space, and a queue of exactly
			  // three messages must still be accepted under it.
			  int fd = open("/proc/sys/fs/mqueue/msg_max", O_WRONLY);
			  if (fd < 0 || write(fd, "3\n", 2) != 2)
				  return 12;
			  close(fd);
			  mq_attr a = {};
			  a.mq_maxmsg = 3;
			  a.mq_msgsize = 16;
			  if (mq_open("/own", O_RDWR | O_CREAT, 0600, &a) == (mqd_t)-1)
				  return 13;
			  return 0;
		  }),
		  0);
	// The child's limit and queue stayed in its name space.
	EXPECT_EQ(read_file("/proc/sys/fs/mqueue/msg_max"), "10\n");
	EXPECT_EQ(mq_open("/own", O_RDWR), (mqd_t)-1);
	EXPECT_EQ(errno, ENOENT);
}
