// Asynchronous I/O on a tmpfs file through the five calls: the ring a context maps, reads and
// writes (plain and vectored) collected through io_getevents, an eventfd counting completions,
// the per-request refusals and a batch that stops at its first bad request.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

struct Event {
	uint64_t data, obj;
	int64_t res, res2;
};
struct Cb {
	uint64_t data;
	uint32_t key, reserved1;
	uint16_t opcode;
	int16_t reqprio;
	uint32_t fildes;
	uint64_t buf, nbytes;
	int64_t offset;
	uint64_t reserved2;
	uint32_t flags, resfd;
};
static_assert(sizeof(Event) == 32 && sizeof(Cb) == 64);
struct Ring {
	uint32_t id, nr, head, tail, magic, compat, incompat, header_length;
};

enum { PREAD = 0, PWRITE = 1, FSYNC = 2, NOOP = 6, PREADV = 7, PWRITEV = 8 };

long setup(unsigned n, unsigned long *ctx) { return syscall(245, n, ctx); }
long destroy(unsigned long ctx) { return syscall(246, ctx); }
long getevents(unsigned long ctx, long min, long max, Event *ev, timespec *ts)
{
	return syscall(247, ctx, min, max, ev, ts);
}
long submit(unsigned long ctx, long n, Cb **cbs) { return syscall(248, ctx, n, cbs); }

Cb cb(int op, int fd, const void *buf, size_t n, long long off, uint64_t data = 0)
{
	Cb c = {};
	c.data = data;
	c.opcode = (uint16_t)op;
	c.fildes = (uint32_t)fd;
	c.buf = (uint32_t)(uintptr_t)buf;
	c.nbytes = n;
	c.offset = off;
	return c;
}

class Aio : public ::testing::Test {
protected:
	std::string dir = "/aio_test";
	void SetUp() override
	{
		mkdir(dir.c_str(), 0755);
		ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
		fd = open((dir + "/f").c_str(), O_RDWR | O_CREAT, 0644);
		ASSERT_GE(fd, 0) << strerror(errno);
		ASSERT_EQ(setup(1, &ctx), 0) << strerror(errno);
	}
	void TearDown() override
	{
		if (ctx)
			EXPECT_EQ(destroy(ctx), 0);
		close(fd);
		EXPECT_EQ(umount(dir.c_str()), 0) << strerror(errno);
	}
	// Submits one request and collects its completion.
	Event run(Cb c)
	{
		Cb *p = &c;
		Event ev = {};
		EXPECT_EQ(submit(ctx, 1, &p), 1) << strerror(errno);
		EXPECT_EQ(getevents(ctx, 1, 1, &ev, nullptr), 1);
		EXPECT_EQ(ev.obj, (uint64_t)(uintptr_t)p);
		EXPECT_EQ(c.key, 0u);
		return ev;
	}
	unsigned long ctx = 0;
	int fd = -1;
};

TEST_F(Aio, SetupMapsOnePageRingWithHeader)
{
	const Ring *ring = (const Ring *)ctx;
	EXPECT_EQ(ring->id, (uint32_t)ctx);
	EXPECT_EQ(ring->nr, 127u);
	EXPECT_EQ(ring->head, 0u);
	EXPECT_EQ(ring->tail, 0u);
	EXPECT_EQ(ring->magic, 0xa10a10a1u);
	EXPECT_EQ(ring->compat, 1u);
	EXPECT_EQ(ring->incompat, 0u);
	EXPECT_EQ(ring->header_length, 32u);

	unsigned long taken = 5;
	EXPECT_EQ(setup(1, &taken), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(taken, 5u);
	unsigned long none = 0;
	EXPECT_EQ(setup(0, &none), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(destroy(12345), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST_F(Aio, ReadsAndWritesRoundTripAndAnEventfdCountsCompletions)
{
	int efd = eventfd(0, 0);
	ASSERT_GE(efd, 0);
	Cb w = cb(PWRITE, fd, "hello world", 11, 0, 7);
	w.flags = 1;
	w.resfd = (uint32_t)efd;
	Event ev = run(w);
	EXPECT_EQ(ev.res, 11);
	EXPECT_EQ(ev.data, 7u);

	char a[4] = {}, b[8] = {};
	iovec iov[2] = {{a, 3}, {b, 5}};
	Cb rv = cb(PREADV, fd, iov, 2, 2);
	rv.flags = 1;
	rv.resfd = (uint32_t)efd;
	EXPECT_EQ(run(rv).res, 8);
	EXPECT_STREQ(a, "llo");
	EXPECT_STREQ(b, " worl");

	iovec out[2] = {{(void *)"AB", 2}, {(void *)"CD", 2}};
	EXPECT_EQ(run(cb(PWRITEV, fd, out, 2, 20)).res, 4);
	char r[5] = {};
	EXPECT_EQ(run(cb(PREAD, fd, r, 4, 20)).res, 4);
	EXPECT_STREQ(r, "ABCD");
	EXPECT_EQ(run(cb(PREAD, fd, r, 4, 100)).res, 0);

	uint64_t count = 0;
	ASSERT_EQ(read(efd, &count, sizeof(count)), 8);
	EXPECT_EQ(count, 2u);
	close(efd);
}

TEST_F(Aio, RefusedRequestsTakeNoSlotAndABatchStopsAtItsFirstBadOne)
{
	char buf[4];
	int wronly = open((dir + "/f").c_str(), O_WRONLY);
	ASSERT_GE(wronly, 0);
	Cb reserved = cb(PREAD, fd, buf, 4, 0);
	reserved.reserved1 = 1;
	Cb huge = cb(PREAD, fd, buf, 0x80000000u, 0);
	struct Case {
		Cb c;
		int err;
	} cases[] = {
		{reserved, EINVAL},
		{huge, EINVAL},
		{cb(NOOP, fd, buf, 4, 0), EINVAL},
		{cb(4, fd, buf, 4, 0), EINVAL},
		{cb(9, fd, buf, 4, 0), EINVAL},
		{cb(PREAD, 999, buf, 4, 0), EBADF},
		{cb(PREAD, wronly, buf, 4, 0), EBADF},
		{cb(PREAD, fd, buf, 4, -1), 0},
		{cb(FSYNC, fd, nullptr, 0, 0), EINVAL},  // tmpfs has no asynchronous sync
	};
	for (Case &t : cases) {
		Cb *p = &t.c;
		if (!t.err) {
			Event ev = run(t.c);
			EXPECT_EQ(ev.res, -EINVAL);
			continue;
		}
		EXPECT_EQ(submit(ctx, 1, &p), -1) << t.c.opcode;
		EXPECT_EQ(errno, t.err) << t.c.opcode;
	}
	Cb *none = nullptr;
	EXPECT_EQ(submit(ctx, 0, &none), 0);

	Cb good1 = cb(PWRITE, fd, "x", 1, 0), good2 = cb(PWRITE, fd, "y", 1, 1), bad = cb(PREAD, 999, buf, 1, 0);
	Cb *batch[] = {&good1, &good2, &bad, &good1};
	EXPECT_EQ(submit(ctx, 4, batch), 2);
	Event evs[4];
	timespec zero = {0, 0};
	EXPECT_EQ(getevents(ctx, 0, 4, evs, nullptr), 2);
	EXPECT_EQ(getevents(ctx, 1, 4, evs, &zero), 0);
	EXPECT_EQ(getevents(ctx, 2, 1, evs, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	close(wronly);
}

TEST_F(Aio, AFullRingRefusesAndEventsLeftInTheRingDoNotLeakAtExit)
{
	// Completions nobody collects keep their slots: 126 fit in a ring of 127.
	char c = 'z';
	int done = 0;
	for (int i = 0; i < 130; i++) {
		Cb w = cb(PWRITE, fd, &c, 1, i);
		Cb *p = &w;
		long r = submit(ctx, 1, &p);
		if (r != 1) {
			EXPECT_EQ(r, -1);
			EXPECT_EQ(errno, EAGAIN);
			break;
		}
		done++;
	}
	EXPECT_EQ(done, 126);
	// The kernel keeps its own tail: a tail written into the ring admits nothing more.
	((Ring *)ctx)->tail = 0;
	Cb w = cb(PWRITE, fd, &c, 1, 0);
	Cb *p = &w;
	EXPECT_EQ(submit(ctx, 1, &p), -1);
	EXPECT_EQ(errno, EAGAIN);
	((Ring *)ctx)->tail = 126;

	// A child exits with a context full of events: its address space's teardown frees it.
	pid_t pid = fork();
	if (!pid) {
		unsigned long child = 0;
		if (setup(4, &child))
			_exit(1);
		Cb cw = cb(PWRITE, fd, &c, 1, 0);
		Cb *cp = &cw;
		_exit(submit(child, 1, &cp) == 1 ? 0 : 2);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
}

TEST_F(Aio, RandomRequestsAndPointerArraysGetClearAnswersAndLeaveTheContextUsable)
{
	int efd = eventfd(0, 0);
	ASSERT_GE(efd, 0);
	unsigned seed = 36;
	auto rnd = [&seed] {
		seed = seed * 1103515245u + 12345u;
		return seed >> 8;
	};
	uint32_t junk[64];
	for (uint32_t &w : junk)
		w = rnd() * 2654435761u;
	const int fds[] = {fd, efd, 999, -1};
	Event evs[128];
	for (int i = 0; i < 3000; i++) {
		Cb c = {};
		c.data = i;
		c.opcode = (uint16_t)(rnd() % 11);
		c.fildes = (uint32_t)fds[rnd() % 4];
		c.buf = rnd() % 4 ? (uint32_t)(uintptr_t)junk : rnd() * 4099u;
		if (rnd() % 16 == 0)
			c.buf |= 1ULL << (32 + rnd() % 31);
		c.nbytes = rnd() % 8 ? rnd() % 300 : (uint64_t)rnd() << (rnd() % 40);
		c.offset = (int64_t)(rnd() % 8192) - 64;
		c.reserved1 = rnd() % 16 == 0;
		c.reserved2 = rnd() % 16 == 0 ? rnd() : 0;
		c.flags = rnd() % 2;
		c.resfd = (uint32_t)fds[rnd() % 4];
		Cb *p = &c;
		long r = submit(ctx, 1, &p);
		if (r != 1)
			ASSERT_TRUE(r == -1 && (errno == EINVAL || errno == EBADF || errno == EFAULT))
				<< i << " " << r << " " << errno;
		ASSERT_GE(getevents(ctx, 0, 128, evs, nullptr), 0);
	}
	Cb ok = cb(PWRITE, fd, "x", 1, 0);
	Cb *holes[] = {&ok, nullptr, (Cb *)0xc0000000u};
	struct {
		Cb **array;
		long n, want;
	} arrays[] = {
		{nullptr, 1, -EFAULT},
		{(Cb **)0xbffffffcu, 2, -EFAULT},
		{(Cb **)0xc0000000u, 1, -EFAULT},
		{holes, 3, 1},
		{holes + 1, 1, -EFAULT},
		{holes + 2, 1, -EFAULT},
		{holes, -1, -EINVAL},
	};
	for (auto &a : arrays) {
		long r = submit(ctx, a.n, a.array);
		EXPECT_EQ(r < 0 ? -errno : r, a.want) << (void *)a.array << " " << a.n;
	}
	ASSERT_GE(getevents(ctx, 0, 128, evs, nullptr), 0);
	EXPECT_EQ(run(cb(PWRITE, fd, "ok", 2, 0)).res, 2);
	close(efd);
}

TEST(AioLimit, TheSystemWideSumRefusesWithEagainUntilAContextGoes)
{
	mkdir("/proc", 0555);
	if (access("/proc/sys/fs", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	int max = open("/proc/sys/fs/aio-max-nr", O_RDWR);
	ASSERT_GE(max, 0) << strerror(errno);
	char old[32] = {};
	ASSERT_GT(read(max, old, sizeof(old) - 1), 0);
	ASSERT_EQ(pwrite(max, "128\n", 4, 0), 4);
	unsigned long a = 0, b = 0;
	EXPECT_EQ(setup(100, &a), 0);
	EXPECT_EQ(setup(100, &b), -1);
	EXPECT_EQ(errno, EAGAIN);
	EXPECT_EQ(destroy(a), 0);
	EXPECT_EQ(setup(100, &b), 0);
	EXPECT_EQ(destroy(b), 0);
	EXPECT_EQ(pwrite(max, old, strlen(old), 0), (ssize_t)strlen(old));
	close(max);
}

}  // namespace
