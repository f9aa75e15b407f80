// Tunables from user mode: the numbered call (reads, writes, bounds, bad names and pointers)
// and, where /proc can be mounted, the text files under /proc/sys (garbage writes fail or take
// effect, read-only files and mode changes are refused, listings show the registered tables).
#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The argument block of the numbered call, which the kernel reads from user memory, so the order
// and width of the fields are fixed. Callers zero it with {} to clear the trailing reserved words.
struct sysctl_args {
	int *name;
	int nlen;
	void *oldval;
	size_t *oldlenp;
	void *newval;
	size_t newlen;
	unsigned long unused[4];
};

// Enters the kernel directly instead of through the C library, so an error comes back as a
// negative code and errno is untouched. The memory clobber is needed because the kernel reads and
// writes through pointers in the block that the compiler cannot see.
long raw_sysctl(sysctl_args *args)
{
	long ret;
	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(149L), "b"(args) : "memory");
	return ret;
}

long binary_call(std::initializer_list<int> path, void *oldval, size_t *oldlenp, void *newval,
		 size_t newlen)
{
	// Room for 16 numbers with no check in the loop; the longest path passed here has 11.
	int name[16];
	int n = 0;
	for (int v : path)
		name[n++] = v;
	sysctl_args a{};
	a.name = name;
	a.nlen = n;
	a.oldval = oldval;
	a.oldlenp = oldlenp;
	a.newval = newval;
	a.newlen = newlen;
	return raw_sysctl(&a);
}

// Reads the value, changes it to 7, reads it back and restores it from old. Until the last line
// old must keep its first value.
TEST(SysctlCall, ReadsAndWritesByNumber)
{
	int old = -1;
	size_t len = sizeof(old);
	ASSERT_EQ(binary_call({1, 60}, &old, &len, nullptr, 0), 0);  // printk_ratelimit, seconds
	EXPECT_EQ(len, sizeof(int));
	EXPECT_EQ(old, 5);

	int fresh = 7;
	ASSERT_EQ(binary_call({1, 60}, nullptr, nullptr, &fresh, sizeof(fresh)), 0);
	int back = 0;
	len = sizeof(back);
	ASSERT_EQ(binary_call({1, 60}, &back, &len, nullptr, 0), 0);
	EXPECT_EQ(back, 7);
	// A new value of 2 bytes is shorter than an int and is refused.
	EXPECT_EQ(binary_call({1, 60}, nullptr, nullptr, &old, 2), -EINVAL);
	ASSERT_EQ(binary_call({1, 60}, nullptr, nullptr, &old, sizeof(old)), 0);
}

TEST(SysctlCall, BoundsNamesAndPointersAreChecked)
{
	int low = 1;
	EXPECT_EQ(binary_call({1, 55}, nullptr, nullptr, &low, sizeof(low)), -EINVAL);  // pid_max
	EXPECT_EQ(binary_call({1, 55}, nullptr, nullptr, &low, 3), -EINVAL);
	int v;
	size_t len = sizeof(v);
	EXPECT_EQ(binary_call({1, 9999}, &v, &len, nullptr, 0), -ENOTDIR);
	// A path that stops at a directory gets the same error as an unknown number.
	EXPECT_EQ(binary_call({1}, &v, &len, nullptr, 0), -ENOTDIR);
	// Eleven numbers, one more than the ten a name may have.
	EXPECT_EQ(binary_call({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, &v, &len, nullptr, 0), -ENOTDIR);
	// An old-value buffer without a length pointer is a bad address, as the kernel cannot tell how
	// much room there is.
	EXPECT_EQ(binary_call({1, 15}, &v, nullptr, nullptr, 0), -EFAULT);
	EXPECT_EQ(binary_call({1, 15}, (void *)16, &len, nullptr, 0), -EFAULT);
	// Here the block itself cannot be read; in the next call the block is readable but its name
	// pointer is not.
	EXPECT_EQ(raw_sysctl((sysctl_args *)16), -EFAULT);
	sysctl_args a{};
	a.name = (int *)16;
	a.nlen = 2;
	EXPECT_EQ(raw_sysctl(&a), -EFAULT);
	// The name pointer is still bad, so getting ENOTDIR and not EFAULT shows that the length is
	// checked before the name is read.
	a.nlen = -1;
	EXPECT_EQ(raw_sysctl(&a), -ENOTDIR);
}

// /proc/sys where /proc can be mounted.
class ProcSys : public testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/proc", 0555);
		if (access("/proc/sys/kernel", F_OK) != 0)
			mount("proc", "/proc", "proc", 0, nullptr);
		// Where /proc cannot be mounted the tests are skipped, not failed.
		if (access("/proc/sys/kernel", F_OK) != 0)
			GTEST_SKIP() << "no /proc/sys";
	}

	// Returns error text in angle brackets on failure. That text does not end in a newline, which
	// the callers use to tell it from a real value.
	static std::string read_file(const char *path)
	{
		int fd = open(path, O_RDONLY);
		if (fd < 0)
			return "<open " + std::to_string(errno) + ">";
		char buf[512];
		ssize_t n = read(fd, buf, sizeof(buf));
		close(fd);
		if (n < 0)
			return "<read " + std::to_string(errno) + ">";
		return std::string(buf, (size_t)n);
	}

	// The result of one write: the byte count or minus the error.
	static long write_file(const char *path, const std::string &text)
	{
		int fd = open(path, O_WRONLY);
		if (fd < 0)
			return -errno;
		ssize_t n = write(fd, text.data(), text.size());
		long r = n < 0 ? -errno : n;
		close(fd);
		return r;
	}
};

TEST_F(ProcSys, IntegerFilesTakeNumbersAndRefuseGarbage)
{
	const char *path = "/proc/sys/vm/overcommit_ratio";
	std::string saved = read_file(path);
	// Calling back() on an empty string is undefined, so emptiness must be ruled out first.
	ASSERT_FALSE(saved.empty());
	ASSERT_EQ(saved.back(), '\n');

	// The rows share one file, and the last row decides the final value of 77. An empty write
	// succeeds with a count of 0. 4294967296 is 2 to the 32nd, one past what 32 bits hold, and is
	// refused, not wrapped to 0. Hexadecimal and negative numbers are accepted.
	struct {
		const char *text;
		bool ok;
	} cases[] = {
		{"abc", false},
		{"", true},
		{"99999999999999999999999", false},
		{"4294967296", false},
		{"12junk", false},
		{"-7", true},
		{"0x20", true},
		{"77\n", true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		long r = write_file(path, c.text);
		if (c.ok)
			EXPECT_EQ(r, (long)strlen(c.text));
		else
			EXPECT_EQ(r, -EINVAL);
	}
	EXPECT_EQ(read_file(path), "77\n");
	EXPECT_EQ(write_file(path, saved), (long)saved.size());
	EXPECT_EQ(read_file(path), saved);
}

TEST_F(ProcSys, VectorsStringsAndBoundedEntries)
{
	std::string printk = read_file("/proc/sys/kernel/printk");
	// Three tabs separate four numbers.
	EXPECT_EQ(std::count(printk.begin(), printk.end(), '\t'), 3) << printk;
	EXPECT_EQ(read_file("/proc/sys/kernel/printk_ratelimit"), "5\n");

	std::string cmd = read_file("/proc/sys/kernel/poweroff_cmd");
	EXPECT_EQ(cmd, "/sbin/poweroff\n");
	std::string long_text(400, 'x');
	// The write reports all 400 bytes as taken although the stored string is cut: only 256 bytes
	// read back. A caller cannot see the cut from the count.
	EXPECT_EQ(write_file("/proc/sys/kernel/poweroff_cmd", long_text), 400);
	EXPECT_EQ(read_file("/proc/sys/kernel/poweroff_cmd").size(), 256u);
	// Restores the default; the 15 bytes are 14 characters and the newline.
	EXPECT_EQ(write_file("/proc/sys/kernel/poweroff_cmd", "/sbin/poweroff\n"), 15);

	EXPECT_EQ(write_file("/proc/sys/kernel/pid_max", "1"), -EINVAL);
	EXPECT_EQ(write_file("/proc/sys/kernel/pid_max", "-1"), -EINVAL);
}

TEST_F(ProcSys, ReadOnlyEntriesAndModesAreRefused)
{
	EXPECT_EQ(write_file("/proc/sys/kernel/ngroups_max", "5"), -EACCES);
	EXPECT_EQ(chmod("/proc/sys/vm/overcommit_ratio", 0600), -1);
	EXPECT_EQ(errno, EPERM);
	EXPECT_EQ(write_file("/proc/sys/kernel", "1"), -EISDIR);
	EXPECT_EQ(access("/proc/sys/kernel/no_such_entry", F_OK), -1);
	EXPECT_EQ(errno, ENOENT);
	struct stat st;
	ASSERT_EQ(stat("/proc/sys/kernel/ngroups_max", &st), 0);
	// The whole mode word is compared, so the file type must match as well as the permission bits.
	EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0444));
}

TEST_F(ProcSys, ListingsShowBaseAndAttachedTables)
{
	// Joins the names with a space after each. The searches include that space, so "fs " cannot
	// match the start of a longer name. A directory that cannot be opened gives an empty string,
	// which fails the searches.
	auto names = [](const char *dir) {
		std::string all;
		DIR *d = opendir(dir);
		if (!d)
			return all;
		while (dirent *e = readdir(d))
			all += std::string(e->d_name) + " ";
		closedir(d);
		return all;
	};
	std::string top = names("/proc/sys");
	for (const char *n : {"kernel ", "vm ", "fs ", "debug ", "dev "})
		EXPECT_NE(top.find(n), std::string::npos) << n << " in " << top;
	std::string kernel = names("/proc/sys/kernel");
	for (const char *n : {"panic ", "random ", "hung_task_timeout_secs ", "pid_ns_hide_child "})
		EXPECT_NE(kernel.find(n), std::string::npos) << n << " in " << kernel;
	std::string vm = names("/proc/sys/vm");
	EXPECT_NE(vm.find("dirty_ratio "), std::string::npos) << vm;
}

}  // namespace
