// The page cache seen from user space: files that shrink under their mappings, and writes
// whose user buffer faults part-way.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr size_t kPage = 4096;

// A file of n pages, page i filled with the byte i + 1, removed when the test ends.
class PageFile : public ::testing::Test {
protected:
	const char *path = "/pagecache_file";
	int fd = -1;

	void make(size_t pages)
	{
		fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0) << strerror(errno);
		std::vector<unsigned char> buf(kPage);
		for (size_t i = 0; i < pages; i++) {
			memset(buf.data(), (int)i + 1, kPage);
			ASSERT_EQ(write(fd, buf.data(), kPage), (ssize_t)kPage);
		}
	}
	void TearDown() override
	{
		if (fd >= 0)
			close(fd);
		unlink(path);
	}
};

// How a child that reads one byte at addr ended: 0 when it exited normally.
int signal_of_child_reading(const volatile unsigned char *addr)
{
	pid_t pid = fork();
	if (pid == 0) {
		(void)*addr;
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST_F(PageFile, TruncateUnderASharedMappingZeroesTheTailAndFaultsPastTheEnd)
{
	make(3);
	auto *p = static_cast<unsigned char *>(mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0));
	ASSERT_NE(p, MAP_FAILED);
	// Every page mapped before the file shrinks.
	ASSERT_EQ(p[0] + p[kPage] + p[2 * kPage], 1 + 2 + 3);

	ASSERT_EQ(ftruncate(fd, 5000), 0) << strerror(errno);
	EXPECT_EQ(p[0], 1);
	EXPECT_EQ(p[kPage + 903], 2);
	EXPECT_EQ(p[kPage + 904], 0);
	EXPECT_EQ(p[2 * kPage - 1], 0);
	EXPECT_EQ(signal_of_child_reading(p + 2 * kPage), SIGBUS);

	// Growing again brings back a page of zeroes, not the old data.
	ASSERT_EQ(ftruncate(fd, 3 * kPage), 0);
	EXPECT_EQ(p[2 * kPage], 0);
	EXPECT_EQ(munmap(p, 3 * kPage), 0);
}

TEST_F(PageFile, TruncateTakesPrivateCopiesPastTheEndToo)
{
	make(2);
	auto *p = static_cast<unsigned char *>(
		mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
	ASSERT_NE(p, MAP_FAILED);
	p[0] = 0x55;          // a private copy inside the new size
	p[kPage] = 0x66;      // and one past it
	ASSERT_EQ(ftruncate(fd, kPage), 0) << strerror(errno);
	EXPECT_EQ(p[0], 0x55);
	EXPECT_EQ(signal_of_child_reading(p + kPage), SIGBUS);
	EXPECT_EQ(munmap(p, 2 * kPage), 0);
}

// Truncation obeys the file-size limit as writes do: growing past it fails with EFBIG and
// raises SIGXFSZ; up to it, and shrinking, is allowed.
TEST_F(PageFile, TruncatePastTheFileSizeLimitFailsAndSignals)
{
	make(1);
	pid_t pid = fork();
	if (pid == 0) {
		// The 32-bit call: the C library's own wrapper needs a newer one.
		unsigned long limit[2] = {2 * kPage, 2 * kPage};
		if (syscall(SYS_setrlimit, RLIMIT_FSIZE, limit) != 0)
			_exit(1);
		signal(SIGXFSZ, SIG_IGN);
		if (ftruncate(fd, 3 * kPage) != -1 || errno != EFBIG)
			_exit(2);
		if (ftruncate(fd, 2 * kPage) != 0 || ftruncate(fd, 0) != 0)
			_exit(3);
		signal(SIGXFSZ, SIG_DFL);
		(void)ftruncate(fd, 3 * kPage);
		_exit(4);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
}

TEST_F(PageFile, WriteWhoseSecondSegmentFaultsKeepsTheBytesItDidNotWrite)
{
	make(1);
	unsigned char good[100];
	memset(good, 0xee, sizeof(good));
	// A hole in the address space: mapped, then unmapped.
	void *hole = mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(hole, MAP_FAILED);
	ASSERT_EQ(munmap(hole, kPage), 0);
	iovec iov[2] = {{good, sizeof(good)}, {hole, 100}};

	ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
	EXPECT_EQ(writev(fd, iov, 2), (ssize_t)sizeof(good));
	unsigned char back[300];
	ASSERT_EQ(pread(fd, back, sizeof(back), 0), (ssize_t)sizeof(back));
	EXPECT_EQ(back[0], 0xee);
	EXPECT_EQ(back[99], 0xee);
	for (size_t i = 100; i < sizeof(back); i++)
		ASSERT_EQ(back[i], 1) << i;
}

TEST_F(PageFile, WriteFromAMappingOfTheSameFile)
{
	make(2);
	auto *p = static_cast<unsigned char *>(mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0));
	ASSERT_NE(p, MAP_FAILED);
	// Page 1's bytes over page 0: the source and the target are pages of one file.
	EXPECT_EQ(pwrite(fd, p + kPage, kPage, 0), (ssize_t)kPage);
	EXPECT_EQ(p[0], 2);
	EXPECT_EQ(p[kPage - 1], 2);
	EXPECT_EQ(munmap(p, 2 * kPage), 0);
}

}  // namespace
