// What the C library's own wrappers rely on: fstat through fstatat64 with an empty path
// (statx is never built), and the sysinfo summary.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {
constexpr long nr_fstatat64 = 300;
constexpr long nr_sysinfo = 116;
constexpr int at_empty_path = 0x1000;

TEST(Fstat, DirectoryDescriptorThroughTheLibrary)
{
	int fd = open("/", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	struct stat st;
	ASSERT_EQ(fstat(fd, &st), 0) << strerror(errno);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	close(fd);

	DIR *d = opendir("/");
	ASSERT_NE(d, nullptr) << strerror(errno);
	bool saw_bin = false;
	while (dirent *e = readdir(d))
		saw_bin |= strcmp(e->d_name, "bin") == 0;
	closedir(d);
	EXPECT_TRUE(saw_bin);
}

TEST(Fstat, EmptyPathFlagServesOnlyAnEmptyPath)
{
	char buf[256];
	int fd = open("/bin", O_RDONLY);
	ASSERT_GE(fd, 0);
	// An empty name is the descriptor itself; with a name the flag is refused.
	EXPECT_EQ(syscall(nr_fstatat64, fd, "", buf, at_empty_path), 0);
	errno = 0;
	EXPECT_EQ(syscall(nr_fstatat64, fd, "", buf, 0), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(syscall(nr_fstatat64, -1, "", buf, at_empty_path), -1);
	EXPECT_EQ(errno, EBADF);
	for (const char *name : {"/no/such", "/bin", "."}) {
		errno = 0;
		EXPECT_EQ(syscall(nr_fstatat64, fd, name, buf, at_empty_path), -1) << name;
		EXPECT_EQ(errno, EINVAL) << name;
	}
	EXPECT_EQ(syscall(nr_fstatat64, fd, "", buf, 0x200), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(syscall(nr_fstatat64, fd, (const char *)8, buf, at_empty_path), -1);
	EXPECT_EQ(errno, EFAULT);
	close(fd);
}

TEST(Fstat, FollowFlagChoosesTheLinkOrItsTarget)
{
	char link[64];
	snprintf(link, sizeof(link), "/tmp/fstatat.%d", getpid());
	ASSERT_EQ(symlink("/bin", link), 0) << strerror(errno);
	struct {
		int flag;
		long result;
		mode_t type;
	} cases[] = {{0, 0, S_IFDIR}, {0x100, 0, S_IFLNK}, {0x200, -1, 0}, {0x400, -1, 0}, {0x800, -1, 0}};
	for (auto &c : cases) {
		struct stat st = {};
		errno = 0;
		EXPECT_EQ(fstatat(AT_FDCWD, link, &st, c.flag), c.result) << c.flag;
		if (c.result == 0)
			EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.flag;
		else
			EXPECT_EQ(errno, EINVAL) << c.flag;
	}
	unlink(link);
}

TEST(Sysinfo, ReportsMemoryTasksAndUptime)
{
	struct sysinfo si;
	ASSERT_EQ(sysinfo(&si), 0);
	EXPECT_GT(si.totalram, 0u);
	EXPECT_LE(si.freeram, si.totalram);
	EXPECT_EQ(si.totalswap, 0u);
	EXPECT_GE(si.procs, 2);
	EXPECT_GE(si.uptime, 0);
	// 512 MB of guest memory fits 32 bits in bytes, so the record is scaled to bytes.
	EXPECT_EQ(si.mem_unit, 1u);
	errno = 0;
	EXPECT_EQ(syscall(nr_sysinfo, (void *)8), -1);
	EXPECT_EQ(errno, EFAULT);
}
}  // namespace
