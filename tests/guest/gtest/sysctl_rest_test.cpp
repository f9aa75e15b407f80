// Tunables whose variables live in the scheduler, reclaim, the huge-page pool, module requests
// and the 16-bit id rules: their defaults, their bounds and the handlers that act on a write;
// and the per-CPU cache directories in sysfs.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Failures come back as text such as "<open 2>", so a failed comparison shows the errno. On such
// text atol gives 0, which fails the positive-value checks. One read is made, so text past 4096
// bytes is cut off.
std::string read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return "<open " + std::to_string(errno) + ">";
	char buf[4096];
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	if (n < 0)
		return "<read " + std::to_string(errno) + ">";
	return std::string(buf, (size_t)n);
}

// The byte count of one write, or minus the error.
long write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return -errno;
	ssize_t n = write(fd, text.data(), text.size());
	// The errno is taken before close, which could overwrite it.
	long r = n < 0 ? -errno : n;
	close(fd);
	return r;
}

// Gives each test a /proc with the sysctl tree. The results of mkdir and mount are ignored because
// the last access check decides; when it fails, gtest does not run the test body.
class SysctlRest : public testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/sys/kernel", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		ASSERT_EQ(access("/proc/sys/kernel", F_OK), 0);
	}
};

TEST_F(SysctlRest, EntriesShowTheirDefaults)
{
	struct {
		const char *path;
		const char *text;
	} cases[] = {
		{"kernel/modprobe", "/sbin/modprobe\n"},
		{"kernel/io_delay_type", "0\n"},
		{"kernel/real-root-dev", "0\n"},
		{"kernel/sched_child_runs_first", "0\n"},
		{"kernel/sched_compat_yield", "0\n"},
		{"kernel/sched_features", "15834235\n"},
		{"kernel/sched_migration_cost", "500000\n"},
		{"kernel/sched_nr_migrate", "32\n"},
		{"kernel/sched_time_avg", "1000\n"},
		{"kernel/sched_shares_thresh", "4\n"},
		{"kernel/sched_rt_period_us", "1000000\n"},
		{"kernel/sched_rt_runtime_us", "950000\n"},
		{"vm/swappiness", "60\n"},
		{"vm/panic_on_oom", "0\n"},
		{"vm/oom_kill_allocating_task", "0\n"},
		{"vm/oom_dump_tasks", "0\n"},
		{"vm/nr_hugepages", "0\n"},
		{"vm/nr_overcommit_hugepages", "0\n"},
		{"vm/hugepages_treat_as_movable", "0\n"},
		{"vm/hugetlb_shm_group", "0\n"},
		{"fs/overflowuid", "65534\n"},
		{"fs/overflowgid", "65534\n"},
	};
	for (auto &c : cases)
		EXPECT_EQ(read_file(std::string("/proc/sys/") + c.path), c.text) << c.path;

	// Scaled by the CPU count, or sized from memory: present and positive.
	for (const char *p : {"kernel/sched_latency_ns", "kernel/sched_min_granularity_ns",
			      "kernel/sched_wakeup_granularity_ns", "kernel/sched_shares_ratelimit",
			      "fs/epoll/max_user_watches"})
		EXPECT_GT(atol(read_file(std::string("/proc/sys/") + p).c_str()), 0) << p;
}

// The rows run in order against live settings, so an accepted value stays in force for the rows
// after it. Swappiness goes to 100 and is then put back to 60; the runtime and modprobe rows
// restore their defaults the same way. Keep each restoring row after the row it undoes.
TEST_F(SysctlRest, BoundedEntriesRefuseValuesOutsideTheirRange)
{
	struct {
		const char *path;
		const char *text;
		// A row with 0 expects the length of its text, so writing "100" must return 3.
		long result;  // 0: the whole write is taken
		// What the file must read afterwards, newline included. It is null for the two entries
		// whose default depends on the CPU count, where only the result is checked.
		const char *after;
	} cases[] = {
		{"vm/swappiness", "101", -EINVAL, "60\n"},
		{"vm/swappiness", "-1", -EINVAL, "60\n"},
		{"vm/swappiness", "100", 0, "100\n"},
		{"vm/swappiness", "60", 0, "60\n"},
		{"fs/overflowuid", "65536", -EINVAL, "65534\n"},
		{"kernel/sched_latency_ns", "99999", -EINVAL, nullptr},
		{"kernel/sched_min_granularity_ns", "1000000001", -EINVAL, nullptr},
		{"kernel/sched_shares_thresh", "-1", -EINVAL, "4\n"},
		{"kernel/sched_rt_period_us", "0", -EINVAL, "1000000\n"},
		{"kernel/sched_rt_runtime_us", "0", -EBUSY, "950000\n"},
		{"kernel/sched_rt_runtime_us", "-1", 0, "-1\n"},
		{"kernel/sched_rt_runtime_us", "950000", 0, "950000\n"},
		{"kernel/modprobe", "/bin/true\n", 0, "/bin/true\n"},
		{"kernel/modprobe", "/sbin/modprobe", 0, "/sbin/modprobe\n"},
	};
	for (auto &c : cases) {
		std::string path = std::string("/proc/sys/") + c.path;
		SCOPED_TRACE(path + " <- " + c.text);
		long r = write_file(path, c.text);
		EXPECT_EQ(r, c.result ? c.result : (long)strlen(c.text));
		if (c.after) {
			EXPECT_EQ(read_file(path), c.after);
		}
	}
}

TEST_F(SysctlRest, LatencyWritesKeepTheirValue)
{
	// The default differs between machines, so the test saves the text it finds and writes that
	// back at the end.
	const std::string lat = "/proc/sys/kernel/sched_latency_ns";
	std::string saved = read_file(lat);
	// The result is a byte count: "2000000" has 7 characters.
	ASSERT_EQ(write_file(lat, "2000000"), 7);
	EXPECT_EQ(read_file(lat), "2000000\n");
	EXPECT_EQ(write_file(lat, saved), (long)saved.size());
	EXPECT_EQ(read_file(lat), saved);
}

TEST_F(SysctlRest, HugePagePoolGrowsAndShrinks)
{
	const std::string nr = "/proc/sys/vm/nr_hugepages";
	// The 1 is the length of "2", not a number of pages. The write succeeds even when fewer pages
	// than asked could be had, so the pool size has to be read back.
	ASSERT_EQ(write_file(nr, "2"), 1);
	long got = atol(read_file(nr).c_str());
	EXPECT_GE(got, 0);
	EXPECT_LE(got, 2);
	// /proc/meminfo reports the same pool, all of it free.
	std::string mem = read_file("/proc/meminfo");
	char pool[128];
	// The field is five wide: a pool of 2 prints as four spaces and a 2. Using the same number on
	// both lines requires that no huge page is in use.
	snprintf(pool, sizeof(pool), "HugePages_Total:   %5ld\nHugePages_Free:    %5ld\n", got, got);
	EXPECT_NE(mem.find(pool), std::string::npos) << mem;
	EXPECT_NE(mem.find("Hugepagesize:       2048 kB\n"), std::string::npos) << mem;
	EXPECT_EQ(write_file(nr, "junk"), -EINVAL);
	EXPECT_EQ(atol(read_file(nr).c_str()), got) << "an unparsable write changes nothing";
	// Emptying the pool also restores the default of 0 that EntriesShowTheirDefaults looks for.
	ASSERT_EQ(write_file(nr, "0"), 1);
	EXPECT_EQ(read_file(nr), "0\n");

	const std::string over = "/proc/sys/vm/nr_overcommit_hugepages";
	EXPECT_EQ(write_file(over, "5"), 1);
	EXPECT_EQ(read_file(over), "5\n");
	EXPECT_EQ(write_file(over, "0"), 1);
}

TEST(CacheSysfs, EveryLeafDescribesOneCache)
{
	mkdir("/sys", 0555);
	if (access("/sys/devices", F_OK) != 0)
		mount("sysfs", "/sys", "sysfs", 0, nullptr);
	const std::string base = "/sys/devices/system/cpu/cpu0/cache";
	ASSERT_EQ(access(base.c_str(), F_OK), 0) << "the boot CPU's cache directory";

	int leaves = 0;
	// The walk ends at the first missing index, so directories numbered after a gap would not be
	// visited.
	for (int i = 0;; i++) {
		std::string dir = base + "/index" + std::to_string(i);
		if (access(dir.c_str(), F_OK) != 0)
			break;
		leaves++;
		SCOPED_TRACE(dir);
		std::string type = read_file(dir + "/type");
		EXPECT_TRUE(type == "Data\n" || type == "Instruction\n" || type == "Unified\n") << type;
		long level = atol(read_file(dir + "/level").c_str());
		EXPECT_GE(level, 1);
		EXPECT_LE(level, 3);
		std::string size = read_file(dir + "/size");
		// The shortest valid text is a digit, K and a newline. The assertion also keeps the
		// subtraction in the next line from wrapping below zero.
		ASSERT_GE(size.size(), 3u);
		EXPECT_EQ(size.substr(size.size() - 2), "K\n");
		long line = atol(read_file(dir + "/coherency_line_size").c_str());
		long sets = atol(read_file(dir + "/number_of_sets").c_str());
		long ways = atol(read_file(dir + "/ways_of_associativity").c_str());
		long parts = atol(read_file(dir + "/physical_line_partition").c_str());
		// For example, 64-byte lines, 64 sets, 8 ways and 1 partition make 32768 bytes, or 32
		// after the division. The size text "32K" also gives 32, since atol stops at the K.
		EXPECT_EQ(line * sets * ways * parts / 1024, atol(size.c_str())) << "size is the geometry's product";
		std::string list = read_file(dir + "/shared_cpu_list");
		// The directory belongs to cpu0, which shares the cache with itself, and the list is in
		// ascending order, so it starts with 0.
		EXPECT_EQ(list.substr(0, 1), "0") << list;
		EXPECT_EQ(read_file(dir + "/shared_cpu_map").back(), '\n');
		struct stat st;
		ASSERT_EQ(stat((dir + "/size").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 0777, 0444u);
		// A refusal at open and one at write both come back negative, so either passes.
		EXPECT_LT(write_file(dir + "/size", "1"), 0) << "read-only";
	}
	// Without this, a cache directory with no index entries would pass, as the loop would check
	// nothing.
	EXPECT_GT(leaves, 0);
}

}  // namespace
