// perf_event_open as a program sees it: the attribute checks, groups and their reads, the
// ioctls, software and tracepoint events, the mapped ring with its records, and inheritance.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The attribute record (64 bytes, the system call's layout).
struct Attr {
	uint32_t type;
	uint32_t size;
	uint64_t config;
	uint64_t sample_period;
	uint64_t sample_type;
	uint64_t read_format;
	uint64_t flags;
	uint32_t wakeup_events;
	uint32_t reserved_2;
	uint64_t reserved_3;
};
static_assert(sizeof(Attr) == 64);

enum : uint64_t {
	DISABLED = 1 << 0, INHERIT = 1 << 1, PINNED = 1 << 2, EXCLUSIVE = 1 << 3,
	EXCLUDE_USER = 1 << 4, EXCLUDE_KERNEL = 1 << 5, MMAP = 1 << 8, COMM = 1 << 9,
	FREQ = 1 << 10, ENABLE_ON_EXEC = 1 << 12, TASK = 1 << 13, WATERMARK = 1 << 14,
};
enum : uint32_t { HARDWARE = 0, SOFTWARE = 1, TRACEPOINT = 2 };
enum : uint64_t { CPU_CLOCK = 0, TASK_CLOCK = 1, PAGE_FAULTS = 2, CONTEXT_SWITCHES = 3, CPU_MIGRATIONS = 4 };
enum : uint64_t { TIME_ENABLED = 1, TIME_RUNNING = 2, FORMAT_ID = 4, FORMAT_GROUP = 8 };
enum : uint64_t { S_IP = 1, S_TID = 2, S_TIME = 4, S_ADDR = 8, S_CPU = 0x80, S_PERIOD = 0x100, S_RAW = 0x400 };
enum : unsigned long { IOC_ENABLE = 0x2400, IOC_DISABLE = 0x2401, IOC_REFRESH = 0x2402,
		       IOC_RESET = 0x2403, IOC_PERIOD = 0x40082404, IOC_SET_OUTPUT = 0x2405 };
enum : uint32_t { R_MMAP = 1, R_LOST = 2, R_COMM = 3, R_EXIT = 4, R_FORK = 7, R_SAMPLE = 9 };

constexpr long kPage = 4096;

Attr sw(uint64_t config, uint64_t flags = 0)
{
	Attr a{};
	a.type = SOFTWARE;
	a.size = sizeof(Attr);
	a.config = config;
	a.flags = flags;
	return a;
}

// The descriptor, or minus the error.
int perf_open(const void *attr, int pid = 0, int cpu = -1, int group = -1, unsigned long flags = 0)
{
	long r = syscall(336, attr, pid, cpu, group, flags);
	return r < 0 ? -errno : (int)r;
}

int ioctl_err(int fd, unsigned long cmd, unsigned long arg)
{
	return syscall(SYS_ioctl, fd, cmd, arg) < 0 ? -errno : 0;
}

uint64_t read_count(int fd)
{
	uint64_t v = ~0ULL;
	EXPECT_EQ(read(fd, &v, sizeof(v)), (ssize_t)sizeof(v));
	return v;
}

// Faults on n fresh pages from user mode.
void touch_pages(int n)
{
	char *p = (char *)mmap(nullptr, n * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(p, MAP_FAILED);
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * kPage] = 1;
	munmap(p, n * kPage);
}

// Round trips with a child over two pipes on one CPU: every one switches away from this task.
void ping_pong(int rounds)
{
	cpu_set_t saved, one;
	sched_getaffinity(0, sizeof(saved), &saved);
	CPU_ZERO(&one);
	CPU_SET(0, &one);
	sched_setaffinity(0, sizeof(one), &one);
	int a[2], b[2];
	ASSERT_EQ(pipe(a), 0);
	ASSERT_EQ(pipe(b), 0);
	pid_t child = fork();
	if (child == 0) {
		char c;
		for (int i = 0; i < rounds; i++)
			if (read(a[0], &c, 1) != 1 || write(b[1], &c, 1) != 1)
				_exit(1);
		_exit(0);
	}
	char c = 'x';
	for (int i = 0; i < rounds; i++) {
		ASSERT_EQ(write(a[1], &c, 1), 1);
		ASSERT_EQ(read(b[0], &c, 1), 1);
	}
	int status;
	waitpid(child, &status, 0);
	for (int fd : {a[0], a[1], b[0], b[1]})
		close(fd);
	sched_setaffinity(0, sizeof(saved), &saved);
}

void busy(long iterations)
{
	volatile long x = 0;
	for (long i = 0; i < iterations; i++)
		x = x + i;
}

std::string read_file(const char *path)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return "";
	char buf[256];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	return n > 0 ? std::string(buf, (size_t)n) : "";
}

int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return -errno;
	int r = write(fd, text, strlen(text)) < 0 ? -errno : 0;
	close(fd);
	return r;
}

// An unprivileged child runs fn; its exit status is fn's result.
template <typename Fn>
int as_nobody(Fn fn)
{
	pid_t child = fork();
	if (child == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(100);
		_exit(fn());
	}
	int status = 0;
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// A mapped ring: its control page and the records between the reader's tail and the head.
struct Ring {
	char *base = nullptr;
	size_t pages = 0;
	int fd = -1;

	int map(int event_fd, size_t data_pages, int prot = PROT_READ | PROT_WRITE)
	{
		fd = event_fd;
		pages = data_pages;
		void *p = mmap(nullptr, (1 + data_pages) * kPage, prot, MAP_SHARED, event_fd, 0);
		if (p == MAP_FAILED)
			return -errno;
		base = (char *)p;
		return 0;
	}
	~Ring()
	{
		if (base)
			munmap(base, (1 + pages) * kPage);
	}
	volatile uint64_t &head() { return *(volatile uint64_t *)(base + 1024); }
	volatile uint64_t &tail() { return *(volatile uint64_t *)(base + 1032); }

	struct Record {
		uint32_t type;
		uint16_t misc;
		uint16_t size;
		std::vector<char> body;
	};
	// Every record from the tail on; the tail moves to the head.
	std::vector<Record> take()
	{
		std::vector<Record> out;
		uint64_t h = head(), t = tail();
		size_t size = pages * kPage;
		char *data = base + kPage;
		while (t < h) {
			char hdr[8];
			for (int i = 0; i < 8; i++)
				hdr[i] = data[(t + i) % size];
			Record r;
			memcpy(&r.type, hdr, 4);
			memcpy(&r.misc, hdr + 4, 2);
			memcpy(&r.size, hdr + 6, 2);
			if (r.size < 8)
				break;
			for (uint64_t i = 8; i < r.size; i++)
				r.body.push_back(data[(t + i) % size]);
			out.push_back(r);
			t += r.size;
		}
		tail() = h;
		return out;
	}
};

uint64_t u64_at(const std::vector<char> &b, size_t off)
{
	uint64_t v;
	memcpy(&v, b.data() + off, 8);
	return v;
}

uint32_t u32_at(const std::vector<char> &b, size_t off)
{
	uint32_t v;
	memcpy(&v, b.data() + off, 4);
	return v;
}

class PerfEvent : public testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/sys/kernel", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		if (access("/sys/devices", F_OK) != 0)
			mount("sysfs", "/sys", "sysfs", 0, nullptr);
		Attr a = sw(TASK_CLOCK);
		int fd = perf_open(&a);
		if (fd == -ENOSYS)
			GTEST_SKIP() << "no performance events";
		ASSERT_GE(fd, 0);
		close(fd);
	}
	void TearDown() override
	{
		for (int fd : fds)
			close(fd);
	}
	int open_ok(const Attr &a, int pid = 0, int cpu = -1, int group = -1, unsigned long flags = 0)
	{
		int fd = perf_open(&a, pid, cpu, group, flags);
		EXPECT_GE(fd, 0) << "config " << a.config;
		if (fd >= 0)
			fds.push_back(fd);
		return fd;
	}
	std::vector<int> fds;
};

// ---- The attribute checks -------------------------------------------------------------------

TEST_F(PerfEvent, AttributeChecksTable)
{
	struct Case {
		const char *what;
		void (*change)(Attr &a);
		int err;
	} const cases[] = {
		{"plain", [](Attr &) {}, 0},
		{"size 0 means 64", [](Attr &a) { a.size = 0; }, 0},
		{"size below 64", [](Attr &a) { a.size = 40; }, -E2BIG},
		{"size above a page", [](Attr &a) { a.size = 4097; }, -E2BIG},
		{"type 5", [](Attr &a) { a.type = 5; }, -EINVAL},
		{"sample type 0x800", [](Attr &a) { a.sample_type = 0x800; }, -EINVAL},
		{"read format 0x10", [](Attr &a) { a.read_format = 0x10; }, -EINVAL},
		{"reserved flag bit", [](Attr &a) { a.flags = 1ULL << 15; }, -EINVAL},
		{"second reserved word", [](Attr &a) { a.reserved_2 = 1; }, -EINVAL},
		{"third reserved word", [](Attr &a) { a.reserved_3 = 1; }, -EINVAL},
		{"software id 7", [](Attr &a) { a.config = 7; }, -EINVAL},
		{"frequency above the limit", [](Attr &a) { a.flags = FREQ; a.sample_period = 100001; }, -EINVAL},
		{"inherit with group read", [](Attr &a) { a.flags = INHERIT; a.read_format = FORMAT_GROUP; }, -EINVAL},
		{"no such tracepoint", [](Attr &a) { a.type = TRACEPOINT; a.config = 0x7fff0000; }, -EINVAL},
	};
	for (const Case &c : cases) {
		Attr a = sw(PAGE_FAULTS);
		c.change(a);
		int fd = perf_open(&a);
		if (c.err) {
			EXPECT_EQ(fd, c.err) << c.what;
		} else {
			EXPECT_GE(fd, 0) << c.what;
		}
		if (fd >= 0)
			close(fd);
	}
	Attr a = sw(PAGE_FAULTS);
	EXPECT_EQ(perf_open(&a, 0, -1, -1, 0x4), -EINVAL) << "unknown open flag";
	EXPECT_EQ(perf_open(&a, 999999), -ESRCH);
	EXPECT_EQ(perf_open(&a, -1, 32), -EINVAL);
	EXPECT_EQ(perf_open(nullptr), -EFAULT);
	long cpus = sysconf(_SC_NPROCESSORS_CONF);
	if (cpus < 32) {
		EXPECT_EQ(perf_open(&a, -1, 31), -ENODEV) << "offline CPU";
	}
}

TEST_F(PerfEvent, LongerRecordNeedsZeroTail)
{
	unsigned char buf[72] = {};
	Attr a = sw(PAGE_FAULTS);
	a.size = 72;
	memcpy(buf, &a, sizeof(a));
	int fd = perf_open(buf);
	EXPECT_GE(fd, 0);
	close(fd);
	buf[70] = 1;
	EXPECT_EQ(perf_open(buf), -E2BIG);
	uint32_t size;
	memcpy(&size, buf + 4, 4);
	EXPECT_EQ(size, 64u);
}

TEST_F(PerfEvent, ParanoiaForUnprivilegedCallers)
{
	ASSERT_EQ(read_file("/proc/sys/kernel/perf_event_paranoid"), "1\n");
	int r = as_nobody([] {
		Attr a = sw(CPU_CLOCK);
		if (perf_open(&a, -1, 0) != -EACCES)
			return 1;
		// Counting one's own kernel mode is allowed at level 1.
		Attr k = sw(TASK_CLOCK);
		int fd = perf_open(&k);
		if (fd < 0)
			return 2;
		// Another user's task only for whom may trace it.
		if (perf_open(&k, 1) != -EACCES)
			return 3;
		return 0;
	});
	EXPECT_EQ(r, 0);
}

TEST_F(PerfEvent, TunablesAndCpuAttributes)
{
	EXPECT_EQ(read_file("/proc/sys/kernel/perf_event_mlock_kb"), "512\n");
	EXPECT_EQ(read_file("/proc/sys/kernel/perf_event_max_sample_rate"), "100000\n");
	const char *dir = "/sys/devices/system/cpu/perf_events/";
	std::string d = dir;
	EXPECT_EQ(read_file((d + "reserve_percpu").c_str()), "0\n");
	EXPECT_EQ(read_file((d + "overcommit").c_str()), "1\n");
	EXPECT_EQ(write_file((d + "overcommit").c_str(), "2"), -EINVAL);
	EXPECT_EQ(write_file((d + "reserve_percpu").c_str(), "1000"), -EINVAL);
	EXPECT_EQ(write_file((d + "overcommit").c_str(), "0"), 0);
	EXPECT_EQ(read_file((d + "overcommit").c_str()), "0\n");
	EXPECT_EQ(write_file((d + "overcommit").c_str(), "1"), 0);
}

// ---- Groups, reads and the ioctls -----------------------------------------------------------

TEST_F(PerfEvent, GroupMembershipRules)
{
	Attr a = sw(PAGE_FAULTS);
	int leader = open_ok(a);
	Attr pinned = sw(CONTEXT_SWITCHES, PINNED);
	EXPECT_EQ(perf_open(&pinned, 0, -1, leader), -EINVAL);
	Attr excl = sw(CONTEXT_SWITCHES, EXCLUSIVE);
	EXPECT_EQ(perf_open(&excl, 0, -1, leader), -EINVAL);
	int member = open_ok(sw(CONTEXT_SWITCHES), 0, -1, leader);
	EXPECT_EQ(perf_open(&a, 0, -1, member), -EINVAL) << "a member leads no group";
	int devnull = open("/dev/null", O_RDONLY);
	if (devnull >= 0) {
		EXPECT_EQ(perf_open(&a, 0, -1, devnull), -EINVAL);
		close(devnull);
	}
	// A leader in the CPU's context cannot lead a member of this task's.
	Attr cpu_wide = sw(CPU_CLOCK);
	int cpu_leader = open_ok(cpu_wide, -1, 0);
	EXPECT_EQ(perf_open(&a, 0, -1, cpu_leader), -EINVAL);
	// With the flag the descriptor is ignored.
	EXPECT_GE(open_ok(a, 0, -1, cpu_leader, 0x1), 0);
}

TEST_F(PerfEvent, GroupReadLayoutAndReset)
{
	Attr a = sw(PAGE_FAULTS);
	a.read_format = FORMAT_GROUP | FORMAT_ID;
	int leader = open_ok(a);
	int m1 = open_ok(a, 0, -1, leader);
	int m2 = open_ok(a, 0, -1, leader);
	touch_pages(8);
	uint64_t buf[8] = {};
	EXPECT_EQ(read(leader, buf, 55), -1);
	EXPECT_EQ(errno, ENOSPC);
	ASSERT_EQ(read(leader, buf, sizeof(buf)), 8 + 3 * 16);
	EXPECT_EQ(buf[0], 3u);
	for (int i = 0; i < 3; i++)
		EXPECT_GE(buf[1 + 2 * i], 8u) << "member " << i;
	EXPECT_NE(buf[2], buf[4]);
	EXPECT_NE(buf[4], buf[6]);
	// Reset and read twice: the first pass faults in whatever page of the program their
	// code and data first touch, so the counts of the second start and stay at zero.
	for (int pass = 0; pass < 2; pass++) {
		ASSERT_EQ(ioctl_err(m1, IOC_RESET, 1), 0);
		ASSERT_EQ(read(m2, buf, sizeof(buf)), 8 + 3 * 16);
	}
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(buf[1 + 2 * i], 0u) << "member " << i;
}

TEST_F(PerfEvent, ReadFormatsAndEnableDisable)
{
	Attr a = sw(PAGE_FAULTS, DISABLED);
	a.read_format = TIME_ENABLED | TIME_RUNNING | FORMAT_ID;
	int fd = open_ok(a);
	uint64_t v[4];
	touch_pages(4);
	ASSERT_EQ(read(fd, v, sizeof(v)), 32);
	EXPECT_EQ(v[0], 0u) << "disabled events do not count";
	EXPECT_EQ(ioctl_err(fd, IOC_ENABLE, 0), 0);
	touch_pages(4);
	busy(3000000);  // long enough for the clock to move
	ASSERT_EQ(read(fd, v, sizeof(v)), 32);
	EXPECT_GE(v[0], 4u);
	EXPECT_GT(v[1], 0u);
	EXPECT_LE(v[2], v[1]);
	EXPECT_EQ(ioctl_err(fd, IOC_DISABLE, 0), 0);
	ASSERT_EQ(read(fd, v, sizeof(v)), 32);
	uint64_t before = v[0];
	touch_pages(4);
	ASSERT_EQ(read(fd, v, sizeof(v)), 32);
	EXPECT_EQ(v[0], before);
	EXPECT_EQ(ioctl_err(fd, 0x2499, 0), -ENOTTY);
	EXPECT_EQ(ioctl_err(fd, IOC_SET_OUTPUT, 9999), -EBADF);
	// prctl's switches act on the events the task opened.
	EXPECT_EQ(prctl(32 /* enable */, 0, 0, 0, 0), 0);
	touch_pages(4);
	ASSERT_EQ(read(fd, v, sizeof(v)), 32);
	EXPECT_GE(v[0], before + 4);
	EXPECT_EQ(prctl(31 /* disable */, 0, 0, 0, 0), 0);
}

TEST_F(PerfEvent, PeriodAndRefreshChecks)
{
	Attr plain = sw(PAGE_FAULTS);
	int counting = open_ok(plain);
	uint64_t value = 100;
	EXPECT_EQ(ioctl_err(counting, IOC_PERIOD, (unsigned long)&value), -EINVAL) << "no period from the start";

	Attr sampled = sw(PAGE_FAULTS);
	sampled.sample_period = 10;
	int fd = open_ok(sampled);
	value = 0;
	EXPECT_EQ(ioctl_err(fd, IOC_PERIOD, (unsigned long)&value), -EINVAL);
	EXPECT_EQ(ioctl_err(fd, IOC_PERIOD, 16), -EFAULT);
	value = 5;
	EXPECT_EQ(ioctl_err(fd, IOC_PERIOD, (unsigned long)&value), 0);

	Attr freq = sw(TASK_CLOCK, FREQ);
	freq.sample_period = 1000;
	int f = open_ok(freq);
	value = 200000;
	EXPECT_EQ(ioctl_err(f, IOC_PERIOD, (unsigned long)&value), -EINVAL);
	value = 2000;
	EXPECT_EQ(ioctl_err(f, IOC_PERIOD, (unsigned long)&value), 0);

	Attr inh = sw(PAGE_FAULTS, INHERIT);
	inh.sample_period = 1;
	int i = open_ok(inh);
	EXPECT_EQ(ioctl_err(i, IOC_REFRESH, 1), -EINVAL);
}

// ---- Software events ------------------------------------------------------------------------

TEST_F(PerfEvent, PageFaultsAndModeExclusion)
{
	int all = open_ok(sw(PAGE_FAULTS));
	int kernel_only = open_ok(sw(PAGE_FAULTS, EXCLUDE_USER));
	int minor = open_ok(sw(5));
	touch_pages(32);
	EXPECT_GE(read_count(all), 32u);
	EXPECT_GE(read_count(minor), 32u);
	EXPECT_LT(read_count(kernel_only), 32u) << "user-mode faults are excluded";
}

TEST_F(PerfEvent, ContextSwitchesAndClocks)
{
	int switches = open_ok(sw(CONTEXT_SWITCHES));
	int task_clock = open_ok(sw(TASK_CLOCK));
	int cpu_clock = open_ok(sw(CPU_CLOCK));
	ping_pong(20);
	EXPECT_GE(read_count(switches), 20u);
	uint64_t t0 = read_count(task_clock), c0 = read_count(cpu_clock);
	busy(2000000);
	uint64_t t1 = read_count(task_clock), c1 = read_count(cpu_clock);
	EXPECT_GT(t1, t0);
	EXPECT_GT(c1, c0);
}

// Short spans of spinning, each series after a move to another CPU (by affinity, or through a
// ping-pong with a child on CPU 0): both clocks move in every span, also when a CPU's tick
// comes late.
TEST_F(PerfEvent, ClocksMoveInEveryShortSpan)
{
	int task_clock = open_ok(sw(TASK_CLOCK));
	int cpu_clock = open_ok(sw(CPU_CLOCK));
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	cpu_set_t saved;
	sched_getaffinity(0, sizeof(saved), &saved);
	int still = 0;
	for (int move = 0; move < 200; move++) {
		if (move % 4 == 0) {
			ping_pong(2);
		} else {
			cpu_set_t set;
			CPU_ZERO(&set);
			CPU_SET((int)(move % cpus), &set);
			sched_setaffinity(0, sizeof(set), &set);
			sched_setaffinity(0, sizeof(saved), &saved);
		}
		for (int span = 0; span < 50; span++) {
			uint64_t t0 = read_count(task_clock), c0 = read_count(cpu_clock);
			busy(1000);
			uint64_t t1 = read_count(task_clock), c1 = read_count(cpu_clock);
			still += t1 <= t0 || c1 <= c0;
		}
	}
	EXPECT_EQ(still, 0) << "spans in which a clock stood still";
}

// A task clock's count and its two times are taken at one moment of one clock, read alone or
// as a group: count <= running <= enabled, however long it spun before the read.
TEST_F(PerfEvent, TaskClockNeverCountsMoreThanItRan)
{
	struct Case {
		const char *name;
		uint64_t read_format;
	};
	const Case cases[] = {
		{"alone", TIME_ENABLED | TIME_RUNNING},
		{"group", TIME_ENABLED | TIME_RUNNING | FORMAT_GROUP},
	};
	for (const Case &c : cases) {
		Attr a = sw(TASK_CLOCK);
		a.read_format = c.read_format;
		int leader = open_ok(a);
		int member = (c.read_format & FORMAT_GROUP) ? open_ok(sw(TASK_CLOCK), 0, -1, leader) : -1;
		for (int round = 0; round < 3; round++) {
			timespec start, now;
			clock_gettime(CLOCK_MONOTONIC, &start);
			do {
				busy(100000);
				clock_gettime(CLOCK_MONOTONIC, &now);
			} while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 100000000L);
			uint64_t v[5] = {};
			if (member < 0) {
				ASSERT_EQ(read(leader, v, sizeof(v)), 24) << c.name;
				EXPECT_LE(v[0], v[2]) << c.name << " round " << round << ": count above running";
				EXPECT_LE(v[2], v[1]) << c.name << " round " << round << ": running above enabled";
				EXPECT_GT(v[0], 0u) << c.name;
			} else {
				// nr, enabled, running, leader's count, member's count
				ASSERT_EQ(read(leader, v, sizeof(v)), 40) << c.name;
				EXPECT_EQ(v[0], 2u);
				EXPECT_LE(v[3], v[2]) << c.name << " round " << round << ": leader above running";
				EXPECT_LE(v[4], v[2]) << c.name << " round " << round << ": member above running";
				EXPECT_LE(v[2], v[1]) << c.name << " round " << round << ": running above enabled";
				EXPECT_GT(v[3], 0u) << c.name;
			}
		}
	}
}

// A migration counts for the CPU it is done on: one CPU-wide event on every CPU sees them all.
TEST_F(PerfEvent, MigrationsCounted)
{
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	if (cpus < 2)
		GTEST_SKIP() << "one CPU";
	std::vector<int> per_cpu;
	for (int c = 0; c < cpus; c++)
		per_cpu.push_back(open_ok(sw(CPU_MIGRATIONS), -1, c));
	cpu_set_t saved;
	sched_getaffinity(0, sizeof(saved), &saved);
	for (int round = 0; round < 4; round++) {
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(round % 2, &set);
		ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
		sched_yield();
	}
	sched_setaffinity(0, sizeof(saved), &saved);
	uint64_t total = 0;
	for (int fd : per_cpu)
		total += read_count(fd);
	EXPECT_GE(total, 3u);
}

TEST_F(PerfEvent, ClockSamplesAtMostEveryTenMicroseconds)
{
	Attr a = sw(TASK_CLOCK);
	a.sample_period = 1000;
	a.sample_type = S_PERIOD;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 16), 0);
	uint64_t t0 = read_count(fd);
	busy(3000000);
	uint64_t spent = read_count(fd) - t0;
	size_t samples = 0;
	for (const auto &r : ring.take()) {
		if (r.type != R_SAMPLE)
			continue;
		samples++;
		EXPECT_EQ(u64_at(r.body, 0), 1000u);
	}
	EXPECT_GT(samples, 0u);
	EXPECT_LE(samples, spent / 10000 + 2) << spent << " ns";
}

// ---- Tracepoint events ----------------------------------------------------------------------

class PerfTracepoint : public PerfEvent {
protected:
	void SetUp() override
	{
		PerfEvent::SetUp();
		if (IsSkipped())
			return;
		if (access("/sys/kernel/debug/tracing", F_OK) != 0)
			mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
		if (access("/sys/kernel/debug/tracing/events", F_OK) != 0)
			GTEST_SKIP() << "no event tree";
	}
	static long event_id(const char *name)
	{
		std::string path = std::string("/sys/kernel/debug/tracing/events/") + name + "/id";
		std::string s = read_file(path.c_str());
		return s.empty() ? -1 : strtol(s.c_str(), nullptr, 10);
	}
	static Attr tp(long id)
	{
		Attr a{};
		a.type = TRACEPOINT;
		a.size = sizeof(a);
		a.config = (uint64_t)id;
		return a;
	}
};

TEST_F(PerfTracepoint, SchedSwitchCountsAndSamplesRaw)
{
	long id = event_id("sched/sched_switch");
	ASSERT_GT(id, 0);
	Attr a = tp(id);
	a.sample_period = 1;
	a.sample_type = S_RAW;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 8), 0);
	ping_pong(10);
	EXPECT_GE(read_count(fd), 10u);
	bool raw_seen = false;
	for (const auto &r : ring.take()) {
		if (r.type != R_SAMPLE)
			continue;
		uint32_t size = u32_at(r.body, 0);
		ASSERT_GE(size, 8u);
		EXPECT_EQ(r.size % 8, 0);
		uint16_t type;
		memcpy(&type, r.body.data() + 4, 2);
		EXPECT_EQ(type, (uint16_t)id) << "the record's common type is the event's id";
		raw_seen = true;
	}
	EXPECT_TRUE(raw_seen);
}

TEST_F(PerfTracepoint, TwoEventsShareOneProbe)
{
	long id = event_id("sched/sched_process_fork");
	ASSERT_GT(id, 0);
	int first = open_ok(tp(id));
	int second = open_ok(tp(id));
	for (int i = 0; i < 3; i++) {
		pid_t c = fork();
		if (c == 0)
			_exit(0);
		waitpid(c, nullptr, 0);
	}
	EXPECT_EQ(read_count(first), 3u);
	EXPECT_EQ(read_count(second), 3u);
	close(first);
	fds.erase(fds.begin());
	pid_t c = fork();
	if (c == 0)
		_exit(0);
	waitpid(c, nullptr, 0);
	EXPECT_EQ(read_count(second), 4u) << "the probe stays for the second user";
}

TEST_F(PerfTracepoint, FtraceGroupRefused)
{
	// The tracers' own records have numbers (in their format files) but no profile.
	std::string s = read_file("/sys/kernel/debug/tracing/events/ftrace/function/format");
	size_t at = s.find("ID: ");
	ASSERT_NE(at, std::string::npos);
	Attr a = tp(strtol(s.c_str() + at + 4, nullptr, 10));
	EXPECT_EQ(perf_open(&a), -EINVAL);
}

TEST_F(PerfTracepoint, RawSamplesNeedPrivilege)
{
	long id = event_id("sched/sched_switch");
	ASSERT_GT(id, 0);
	int r = as_nobody([id] {
		Attr a = tp(id);
		a.sample_type = S_RAW;
		a.flags = EXCLUDE_KERNEL;
		return perf_open(&a) == -EPERM ? 0 : 1;
	});
	EXPECT_EQ(r, 0);
}

// ---- The ring -------------------------------------------------------------------------------

TEST_F(PerfEvent, MappingShapes)
{
	int fd = open_ok(sw(PAGE_FAULTS));
	void *p = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
	EXPECT_NE(p, MAP_FAILED) << "three pages: two of data";
	void *again = mmap(nullptr, 5 * kPage, PROT_READ, MAP_SHARED, fd, 0);
	EXPECT_EQ(again, MAP_FAILED) << "a second mapping must match";
	if (p != MAP_FAILED)
		munmap(p, 3 * kPage);
	int other = open_ok(sw(PAGE_FAULTS));
	errno = 0;
	EXPECT_EQ(mmap(nullptr, 4 * kPage, PROT_READ, MAP_SHARED, other, 0), MAP_FAILED);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(mmap(nullptr, 3 * kPage, PROT_READ, MAP_PRIVATE, other, 0), MAP_FAILED);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, other, kPage), MAP_FAILED);
	EXPECT_EQ(errno, EINVAL);
}

// Past the per-user allowance ("perf_event_mlock_kb" per CPU) a ring counts against the
// process's memory-lock limit; over it, a caller without the locking privilege is refused.
TEST_F(PerfEvent, RingPastTheAllowanceCountsAgainstTheLockLimit)
{
	const char *knob = "/proc/sys/kernel/perf_event_mlock_kb";
	ASSERT_EQ(write_file(knob, "0"), 0);
	int r = as_nobody([] {
		// The limit through the call itself (the library may use a newer one).
		unsigned long limit[2] = {0, 2 * kPage};
		if (syscall(SYS_setrlimit, RLIMIT_MEMLOCK, limit))
			return 1;
		Attr a = sw(TASK_CLOCK);
		int fd = perf_open(&a);
		if (fd < 0)
			return 2;
		if (mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED || errno != EPERM)
			return 3;
		limit[0] = 2 * kPage;
		if (syscall(SYS_setrlimit, RLIMIT_MEMLOCK, limit))
			return 4;
		if (mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)
			return 5;
		return 0;
	});
	EXPECT_EQ(write_file(knob, "512"), 0);
	EXPECT_EQ(r, 0);
}

// A ring's pages go back to the user who mapped it, even when another user unmaps it: else
// the mapper keeps a charge for a ring that is gone and a second ring goes over its limit.
TEST_F(PerfEvent, RingChargeGoesBackToTheUserWhoMappedIt)
{
	const char *knob = "/proc/sys/kernel/perf_event_mlock_kb";
	ASSERT_EQ(write_file(knob, "0"), 0);
	pid_t child = fork();
	if (child == 0) {
		// Room for one control page only; the saved user 0 lets the child change user again.
		unsigned long limit[2] = {kPage, kPage};
		if (syscall(SYS_setrlimit, RLIMIT_MEMLOCK, limit) || setresuid(65534, 65534, 0))
			_exit(1);
		Attr a = sw(TASK_CLOCK);
		int fd = perf_open(&a);
		if (fd < 0)
			_exit(2);
		void *ring = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
		if (ring == MAP_FAILED)
			_exit(3);
		if (setresuid(-1, 0, -1) || setresuid(65533, 65533, 0) || munmap(ring, kPage))
			_exit(4);
		if (setresuid(-1, 0, -1) || setresuid(65534, 65534, 0))
			_exit(5);
		ring = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
		_exit(ring == MAP_FAILED ? 6 : 0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	EXPECT_EQ(write_file(knob, "512"), 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "6: the first ring's charge stayed with its mapper";
}

TEST_F(PerfEvent, SampleLayout)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = S_IP | S_TID | S_TIME | S_CPU | S_PERIOD;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 4), 0);
	touch_pages(3);
	auto records = ring.take();
	ASSERT_FALSE(records.empty());
	const auto &r = records[0];
	EXPECT_EQ(r.type, R_SAMPLE);
	EXPECT_EQ(r.size, 48);
	EXPECT_EQ(r.misc, 2) << "a user-mode fault";
	EXPECT_EQ(u32_at(r.body, 8), (uint32_t)getpid());
	EXPECT_EQ(u32_at(r.body, 12), (uint32_t)syscall(SYS_gettid));
	EXPECT_LT(u32_at(r.body, 24), 32u);
	EXPECT_EQ(u64_at(r.body, 32), 1u);
	// Raw data asked of an event that has none: four zero bytes after the size 4.
	Attr raw = sw(PAGE_FAULTS);
	raw.sample_period = 1;
	raw.sample_type = S_IP | S_TID | S_TIME | S_CPU | S_PERIOD | S_RAW;
	int rfd = open_ok(raw);
	Ring rring;
	ASSERT_EQ(rring.map(rfd, 4), 0);
	touch_pages(1);
	auto rr = rring.take();
	ASSERT_FALSE(rr.empty());
	EXPECT_EQ(rr[0].size, 56);
	EXPECT_EQ(u32_at(rr[0].body, 40), 4u);
	EXPECT_EQ(u32_at(rr[0].body, 44), 0u);
}

// A program's name comes from the path it was run by: links to one program give the names.
TEST_F(PerfEvent, CommRecordsAtExec)
{
	Attr a = sw(CONTEXT_SWITCHES, COMM | INHERIT);
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 4), 0);
	struct {
		const char *name;
		uint16_t size;
	} const names[] = {{"abcde", 24}, {"fifteen-letters", 32}};
	for (const auto &n : names) {
		std::string path = std::string("/tmp/") + n.name;
		unlink(path.c_str());
		ASSERT_EQ(symlink("/bin/exit3", path.c_str()), 0);
		ring.take();
		pid_t child = fork();
		if (child == 0) {
			execl(path.c_str(), n.name, (char *)nullptr);
			_exit(127);
		}
		waitpid(child, nullptr, 0);
		unlink(path.c_str());
		bool seen = false;
		for (const auto &r : ring.take()) {
			if (r.type != R_COMM)
				continue;
			seen = true;
			EXPECT_EQ(u32_at(r.body, 0), (uint32_t)child);
			EXPECT_EQ(r.size, n.size) << n.name;
			EXPECT_STREQ(r.body.data() + 8, n.name);
		}
		EXPECT_TRUE(seen) << n.name;
	}
}

TEST_F(PerfEvent, AnonExecutableMappingRecord)
{
	Attr a = sw(CONTEXT_SWITCHES, MMAP);
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 4), 0);
	ring.take();
	void *x = mmap(nullptr, kPage, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(x, MAP_FAILED);
	auto records = ring.take();
	munmap(x, kPage);
	ASSERT_EQ(records.size(), 1u);
	EXPECT_EQ(records[0].type, R_MMAP);
	EXPECT_EQ(records[0].size, 48);
	EXPECT_EQ(u64_at(records[0].body, 8), (uint64_t)(uintptr_t)x);
	EXPECT_EQ(u64_at(records[0].body, 16), (uint64_t)kPage);
	EXPECT_STREQ(records[0].body.data() + 32, "//anon");
	// A plain data mapping makes none.
	void *d = mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	EXPECT_TRUE(ring.take().empty());
	munmap(d, kPage);
}

TEST_F(PerfEvent, ExecRecordsTheVdsoMapping)
{
	int sysctl = open("/proc/sys/vm/vdso_enabled", O_RDWR);
	ASSERT_GE(sysctl, 0);
	char old[16] = {};
	ASSERT_GT(read(sysctl, old, sizeof(old) - 1), 0);
	ASSERT_EQ(pwrite(sysctl, "1\n", 2, 0), 2);
	Attr a = sw(CONTEXT_SWITCHES, MMAP | INHERIT);
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 4), 0);
	ring.take();
	pid_t child = fork();
	if (child == 0) {
		execl("/bin/exit3", "exit3", (char *)nullptr);
		_exit(127);
	}
	waitpid(child, nullptr, 0);
	EXPECT_EQ(pwrite(sysctl, old, strlen(old), 0), (ssize_t)strlen(old));
	close(sysctl);
	int seen = 0;
	for (const auto &r : ring.take()) {
		if (r.type != R_MMAP || strcmp(r.body.data() + 32, "[vdso]") != 0)
			continue;
		seen++;
		EXPECT_EQ(u32_at(r.body, 0), (uint32_t)child);
		EXPECT_EQ(u64_at(r.body, 16), (uint64_t)kPage);
	}
	EXPECT_EQ(seen, 1);
}

TEST_F(PerfEvent, ForkAndExitRecordsOnTheCpu)
{
	cpu_set_t one, saved;
	sched_getaffinity(0, sizeof(saved), &saved);
	CPU_ZERO(&one);
	CPU_SET(0, &one);
	ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
	Attr a = sw(CPU_CLOCK, TASK);
	int fd = open_ok(a, -1, 0);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 8), 0);
	ring.take();
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	waitpid(child, nullptr, 0);
	sched_setaffinity(0, sizeof(saved), &saved);
	bool fork_seen = false, exit_seen = false;
	for (const auto &r : ring.take()) {
		if (r.type != R_FORK && r.type != R_EXIT)
			continue;
		if (u32_at(r.body, 0) != (uint32_t)child)
			continue;
		EXPECT_EQ(r.size, 32);
		if (r.type == R_FORK) {
			fork_seen = true;
			EXPECT_EQ(u32_at(r.body, 4), (uint32_t)getpid());
		} else {
			exit_seen = true;
		}
	}
	EXPECT_TRUE(fork_seen);
	EXPECT_TRUE(exit_seen);
}

TEST_F(PerfEvent, LostRecordsWhenTheReaderLags)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = S_IP | S_TID | S_TIME | S_CPU | S_PERIOD;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 1), 0);
	touch_pages(120);  // 120 samples of 48 bytes: more than one page
	uint64_t head = ring.head();
	EXPECT_LE(head, (uint64_t)kPage) << "a writable ring is never overrun";
	ring.tail() = head;
	touch_pages(1);
	auto records = ring.take();
	ASSERT_FALSE(records.empty());
	EXPECT_EQ(records[0].type, R_LOST);
	EXPECT_EQ(records[0].size, 24);
	EXPECT_GE(u64_at(records[0].body, 8), 120u - kPage / 48);
}

// A ring mapped read-only has no reader's tail: it never refuses a record and wraps over
// what is unread.
TEST_F(PerfEvent, ReadOnlyRingWrapsOverUnreadRecords)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = S_IP | S_TID | S_TIME | S_CPU | S_PERIOD;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 1, PROT_READ), 0);
	touch_pages(120);  // 120 samples of 48 bytes: more than one page
	uint64_t head = ring.head();  // once: the failure message's own faults add samples
	EXPECT_GE(head, 120u * 48);
}

// A task's sampling event keeps its way to the next sample while the task is switched out:
// faults spread over short runs, none reaching the period alone, still give their samples.
TEST_F(PerfEvent, SamplePeriodCarriesOverContextSwitches)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 64;
	a.sample_type = S_IP;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 4), 0);
	for (int i = 0; i < 16; i++) {
		touch_pages(24);
		usleep(1000);  // off the CPU and back
	}
	size_t samples = 0;
	for (const Ring::Record &r : ring.take())
		samples += r.type == R_SAMPLE;
	EXPECT_GE(samples, 5u) << "16 runs of 24 faults at a period of 64";
}

TEST_F(PerfEvent, RecordAsLargeAsTheRingIsLost)
{
	// A group read of many members makes a sample larger than one page of ring.
	Attr a = sw(PAGE_FAULTS);
	a.read_format = FORMAT_GROUP | FORMAT_ID | TIME_ENABLED | TIME_RUNNING;
	a.sample_type = 0x10 /* READ */;
	a.sample_period = 1;
	int leader = open_ok(a);
	Attr m = sw(CONTEXT_SWITCHES);
	for (int i = 0; i < 260; i++)
		open_ok(m, 0, -1, leader);
	Ring ring;
	ASSERT_EQ(ring.map(leader, 1), 0);
	touch_pages(2);
	EXPECT_EQ(ring.head(), 0u) << "the record would overwrite itself";
}

TEST_F(PerfEvent, PollAndWakeups)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = S_IP | S_TID | S_TIME | S_CPU | S_PERIOD;
	int unmapped = open_ok(a);
	pollfd p = {unmapped, (short)0xffff, 0};
	ASSERT_EQ(poll(&p, 1, 0), 1);
	EXPECT_EQ(p.revents & 0xffff, 0x6) << "no ring: hung up";

	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 8), 0);
	p = {fd, (short)0xffff, 0};
	touch_pages(100);  // 4800 bytes: below the 16384-byte mark
	EXPECT_EQ(poll(&p, 1, 0), 0);
	touch_pages(300);
	ASSERT_EQ(poll(&p, 1, 0), 1);
	EXPECT_EQ(p.revents, POLLIN);
	EXPECT_EQ(poll(&p, 1, 0), 0) << "taken once";
}

TEST_F(PerfEvent, RefreshDisablesAtTheFirstOverflow)
{
	Attr a = sw(PAGE_FAULTS, DISABLED);
	a.sample_period = 1;
	a.sample_type = S_IP;
	int fd = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(fd, 2), 0);
	ASSERT_EQ(ioctl_err(fd, IOC_REFRESH, 1), 0);
	touch_pages(4);
	EXPECT_EQ(read_count(fd), 1u);
	size_t samples = 0;
	for (const auto &r : ring.take())
		samples += r.type == R_SAMPLE;
	EXPECT_EQ(samples, 1u);
}

TEST_F(PerfEvent, OutputRedirection)
{
	Attr a = sw(PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = S_TID;
	int target = open_ok(a);
	Ring ring;
	ASSERT_EQ(ring.map(target, 2), 0);
	int redirected = open_ok(a, 0, -1, target, 0x2 | 0x1);
	EXPECT_EQ(mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, redirected, 0), MAP_FAILED);
	ring.take();
	touch_pages(2);
	EXPECT_GE(ring.take().size(), 4u) << "both events write into the one ring";
	EXPECT_EQ(ioctl_err(redirected, IOC_SET_OUTPUT, 0), 0);
}

// ---- Inheritance ----------------------------------------------------------------------------

TEST_F(PerfEvent, ChildCountsFoldIntoTheParent)
{
	Attr inh = sw(PAGE_FAULTS, INHERIT);
	inh.read_format = TIME_ENABLED;
	int inherited = open_ok(inh);
	int own = open_ok(sw(PAGE_FAULTS));
	uint64_t v0[2];
	ASSERT_EQ(read(inherited, v0, sizeof(v0)), 16);
	uint64_t own0 = read_count(own);
	pid_t child = fork();
	if (child == 0) {
		touch_pages(64);
		busy(200000);
		_exit(0);
	}
	int status;
	waitpid(child, &status, 0);
	uint64_t v1[2];
	ASSERT_EQ(read(inherited, v1, sizeof(v1)), 16);
	EXPECT_GE(v1[0] - v0[0], 64u) << "the child's faults";
	EXPECT_LT(read_count(own) - own0, 64u) << "a non-inheriting event stays with its task";
	EXPECT_GT(v1[1], v0[1]);
}

// A read of an inheriting event counts its copies running on another CPU, and brings them up
// to date there with interrupts on: a call across with them off can deadlock two readers (the
// kernel warns, which fails the boot).
TEST_F(PerfEvent, ReadCountsCopiesRunningOnAnotherCpu)
{
	if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
		GTEST_SKIP() << "one CPU";
	int fd = open_ok(sw(TASK_CLOCK, INHERIT));
	cpu_set_t saved, cpu0;
	sched_getaffinity(0, sizeof(saved), &saved);
	CPU_ZERO(&cpu0);
	CPU_SET(0, &cpu0);
	sched_setaffinity(0, sizeof(cpu0), &cpu0);
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	pid_t child = fork();
	if (child == 0) {
		cpu_set_t cpu1;
		CPU_ZERO(&cpu1);
		CPU_SET(1, &cpu1);
		sched_setaffinity(0, sizeof(cpu1), &cpu1);
		alarm(30);  // gone even if this test stops early
		(void)!write(go[1], "x", 1);
		for (;;)
			busy(1000000);
	}
	char c;
	ASSERT_EQ(read(go[0], &c, 1), 1);
	uint64_t first = read_count(fd);
	uint64_t last = first;
	for (int i = 0; i < 200; i++)
		last = read_count(fd);
	kill(child, SIGKILL);
	waitpid(child, nullptr, 0);
	sched_setaffinity(0, sizeof(saved), &saved);
	close(go[0]);
	close(go[1]);
	EXPECT_GT(last, first) << "the running copy's clock";
}

// A group read takes every member's copies, while copies of an inherited leader come and go
// on another CPU: the read must hold each member's copies still, or it walks a list a copy
// has left (and loops on it).
TEST_F(PerfEvent, GroupReadWhileCopiesOfItsLeaderExit)
{
	if (sysconf(_SC_NPROCESSORS_ONLN) < 2)
		GTEST_SKIP() << "one CPU";
	int leader = open_ok(sw(TASK_CLOCK, INHERIT));
	Attr member = sw(CONTEXT_SWITCHES);
	member.read_format = FORMAT_GROUP;
	int fd = open_ok(member, 0, -1, leader);
	cpu_set_t saved, cpu0;
	sched_getaffinity(0, sizeof(saved), &saved);
	CPU_ZERO(&cpu0);
	CPU_SET(0, &cpu0);
	sched_setaffinity(0, sizeof(cpu0), &cpu0);
	pid_t spawner = fork();
	if (spawner == 0) {
		cpu_set_t cpu1;
		CPU_ZERO(&cpu1);
		CPU_SET(1, &cpu1);
		sched_setaffinity(0, sizeof(cpu1), &cpu1);
		for (int i = 0; i < 300; i++) {
			pid_t copy = fork();
			if (copy == 0) {
				busy(20000);
				_exit(0);
			}
			waitpid(copy, nullptr, 0);
		}
		_exit(0);
	}
	int reads = 0, bad = 0;
	while (waitpid(spawner, nullptr, WNOHANG) == 0) {
		uint64_t buf[3] = {};
		if (read(fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf) || buf[0] != 2)
			bad++;
		reads++;
	}
	sched_setaffinity(0, sizeof(saved), &saved);
	EXPECT_GT(reads, 0);
	EXPECT_EQ(bad, 0);
}

// Taking a CPU down removes the events of its context: no member of a CPU-wide group counts on
// while the CPU is gone (a sampling clock's timer moves to another CPU), nor after it is back.
TEST_F(PerfEvent, CpuGoingDownRemovesItsEvents)
{
	const char *online = "/sys/devices/system/cpu/cpu1/online";
	if (access(online, W_OK) != 0)
		GTEST_SKIP() << "CPU 1 cannot go down";
	Attr a = sw(CPU_CLOCK);
	a.sample_period = 100000;
	int leader = open_ok(a, -1, 1);
	int member = open_ok(a, -1, 1, leader);
	usleep(20000);
	ASSERT_GT(read_count(member), 0u);
	ASSERT_EQ(write_file(online, "0"), 0);
	uint64_t l0 = read_count(leader), m0 = read_count(member);
	usleep(20000);
	EXPECT_EQ(read_count(member), m0) << "counted while its CPU was down";
	EXPECT_EQ(read_count(leader), l0);
	ASSERT_EQ(write_file(online, "1"), 0);
	usleep(20000);
	EXPECT_EQ(read_count(member), m0) << "a removed event stays off";
	EXPECT_EQ(read_count(leader), l0);
}

// The executed side of the case below: it switches on the event it was handed (descriptor 10),
// faults and runs, and writes what the event counted meanwhile to descriptor 11.
constexpr int kHandedEventFd = 10, kHandedReportFd = 11;

TEST(PerfEventHelper, DISABLED_CountWhatIRun)
{
	ioctl_err(kHandedEventFd, IOC_ENABLE, 0);
	uint64_t before = read_count(kHandedEventFd);
	touch_pages(16);
	busy(2000000);
	std::string out = std::to_string(read_count(kHandedEventFd) - before);
	_exit(write(kHandedReportFd, out.data(), out.size()) == (ssize_t)out.size() ? 0 : 91);
}

// A program its caller may run but not read, or one that runs with other ids, is not its
// caller's to watch: the events the caller opened on itself stop at the exec and cannot be
// switched back on there.
TEST_F(PerfEvent, EventsStopAtTheExecOfAProgramTheCallerMayNotWatch)
{
	mkdir("/tmp", 0777);
	const char *helper = "/tmp/perf_watch_helper";
	{
		int in = open("/proc/self/exe", O_RDONLY);
		int out = open(helper, O_WRONLY | O_CREAT | O_TRUNC, 0755);
		ASSERT_GE(in, 0);
		ASSERT_GE(out, 0);
		char buf[65536];
		ssize_t n;
		while ((n = read(in, buf, sizeof(buf))) > 0)
			ASSERT_EQ(write(out, buf, (size_t)n), n);
		close(in);
		close(out);
		ASSERT_EQ(chown(helper, 1000, 0), 0);
	}
	ASSERT_EQ(read_file("/proc/sys/fs/suid_dumpable"), "0\n");
	struct {
		const char *what;
		mode_t mode;
		Attr event;
		bool counted;
	} const cases[] = {
		{"a readable program", 0755, sw(PAGE_FAULTS), true},
		{"a run-only program", 0711, sw(PAGE_FAULTS), false},
		{"a run-only program enabling a task clock", 0711, sw(TASK_CLOCK, DISABLED), false},
		{"a set-user-id program", 04755, sw(PAGE_FAULTS), false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(chmod(helper, c.mode), 0);
		int report[2];
		ASSERT_EQ(pipe(report), 0);
		pid_t child = fork();
		if (child == 0) {
			// What the executed program prints goes to a file.
			int quiet = open("/tmp/perf_watch_out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
			if (quiet < 0 || dup2(quiet, 1) < 0 || setresuid(2000, 2000, 2000))
				_exit(92);
			int fd = perf_open(&c.event);
			if (fd < 0 || dup2(fd, kHandedEventFd) < 0 || dup2(report[1], kHandedReportFd) < 0)
				_exit(93);
			execl(helper, "helper", "--gtest_also_run_disabled_tests",
			      "--gtest_filter=PerfEventHelper.DISABLED_CountWhatIRun", (char *)nullptr);
			_exit(94);
		}
		close(report[1]);
		std::string got;
		char buf[64];
		ssize_t n;
		while ((n = read(report[0], buf, sizeof(buf))) > 0)
			got.append(buf, (size_t)n);
		close(report[0]);
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(got != "0", c.counted) << "counted " << got;
	}
	unlink(helper);
	unlink("/tmp/perf_watch_out");
}

TEST_F(PerfEvent, RemovedLeaderFreesItsMembers)
{
	Attr a = sw(PAGE_FAULTS);
	int leader = perf_open(&a);
	ASSERT_GE(leader, 0);
	int member = open_ok(sw(PAGE_FAULTS), 0, -1, leader);
	close(leader);
	uint64_t before = read_count(member);
	touch_pages(8);
	EXPECT_GE(read_count(member), before + 8) << "the member counts on as a group of its own";
}

// ---- Hardware groups on QEMU's P6 model: two counters ----------------------------------------

class PerfP6 : public PerfEvent {
protected:
	void SetUp() override
	{
		PerfEvent::SetUp();
		if (IsSkipped())
			return;
		int fd = open("/proc/cpuinfo", O_RDONLY);
		char buf[2048] = {};
		if (fd >= 0) {
			(void)!read(fd, buf, sizeof(buf) - 1);
			close(fd);
		}
		if (!strstr(buf, "QEMU Virtual CPU"))
			GTEST_SKIP() << "not the P6 model";
		Attr a = hw();
		int probe = perf_open(&a);
		if (probe < 0)
			GTEST_SKIP() << "no PMU";
		close(probe);
	}
	static Attr hw(uint64_t flags = 0)
	{
		Attr a{};
		a.type = HARDWARE;
		a.size = sizeof(a);
		a.config = 0;  // cycles
		a.flags = flags;
		a.read_format = TIME_ENABLED | TIME_RUNNING;
		return a;
	}
};

TEST_F(PerfP6, ThreeGroupsRotateOnTwoCounters)
{
	int groups[3];
	for (int &g : groups)
		g = open_ok(hw());
	for (int i = 0; i < 40; i++)
		busy(1000000);
	for (int g : groups) {
		uint64_t v[3];
		ASSERT_EQ(read(g, v, sizeof(v)), 24);
		ASSERT_GT(v[1], 0u);
		double share = (double)v[2] / (double)v[1];
		EXPECT_GT(share, 0.45) << v[2] << " of " << v[1];
		EXPECT_LT(share, 0.9) << v[2] << " of " << v[1];
	}
}

TEST_F(PerfP6, PinnedGroupThatCannotFitReadsNothing)
{
	int leader = open_ok(hw(PINNED));
	open_ok(hw(), 0, -1, leader);
	open_ok(hw(), 0, -1, leader);
	busy(100000);
	uint64_t v[3];
	EXPECT_EQ(read(leader, v, sizeof(v)), 0) << "three events, two counters: in error";
	// Enabling again leaves the error state; it fails again at the next scheduling.
	EXPECT_EQ(ioctl_err(leader, IOC_ENABLE, 0), 0);
}

TEST_F(PerfP6, ExclusiveGroupKeepsOthersOff)
{
	int excl = open_ok(hw(EXCLUSIVE));
	int other = open_ok(hw());
	int soft = open_ok(sw(PAGE_FAULTS));
	for (int i = 0; i < 20; i++)
		busy(1000000);
	touch_pages(4);
	uint64_t e[3], o[3];
	ASSERT_EQ(read(excl, e, sizeof(e)), 24);
	ASSERT_EQ(read(other, o, sizeof(o)), 24);
	EXPECT_LT(o[2] + e[2], e[1] + e[1] / 4) << "never both on the counters at once";
	EXPECT_GE(read_count(soft), 4u) << "software events still count";
}

// Random attributes and ioctl arguments from an unprivileged child: errors, never a crash.
TEST_F(PerfEvent, RandomAttributesAreRefusedCleanly)
{
	int r = as_nobody([] {
		unsigned seed = 12345;
		auto next = [&seed] {
			seed = seed * 1103515245u + 12345u;
			return seed >> 8;
		};
		for (int i = 0; i < 2000; i++) {
			uint32_t raw[18];
			for (uint32_t &w : raw)
				w = next();
			raw[0] %= 6;  // type: mostly valid ones
			raw[1] = (next() % 3 == 0) ? raw[1] % 200 : 64;
			if (next() % 2) {
				raw[10] &= 0x7fff;  // flags in range
				raw[11] = 0;
				raw[13] = raw[14] = raw[15] = 0;
			}
			int fd = perf_open(raw, 0, -1, -1, next() % 4);
			if (fd < 0)
				continue;
			for (int k = 0; k < 4; k++) {
				unsigned long cmd = 0x2400 + next() % 7;
				if (cmd == 0x2404)
					cmd = IOC_PERIOD;
				syscall(SYS_ioctl, fd, cmd, (unsigned long)next());
			}
			uint64_t buf[64];
			(void)!read(fd, buf, next() % sizeof(buf));
			close(fd);
		}
		return 0;
	});
	EXPECT_EQ(r, 0);
}

}  // namespace
