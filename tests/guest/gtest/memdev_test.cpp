// The memory devices as programs use them: mappings of /dev/zero and /dev/mem, and /dev/null
// and /dev/zero at the ends of a splice.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Opens freshly made character device nodes of major 1 and drives them through mmap, pread, splice
// and tee. MemNode supplies the descriptors and removes its path at scope exit, but the
// descriptors it hands out belong to the test, which closes them itself. Pipe owns both of its
// ends. Sharing is judged by forking a child that writes into a mapping and then looking at the
// same bytes from the parent.
constexpr size_t kPage = 4096;

// A node of major 1 made for the test and removed afterwards.
class MemNode {
public:
	explicit MemNode(unsigned minor)
	{
		// The pid keeps two running test processes apart, the minor keeps two nodes of one test
		// apart, such as 3 and 5 in the splice test.
		path_ = "/tmp/memdev." + std::to_string(getpid()) + "." + std::to_string(minor);
		// mknod fails on a path that exists, so a leftover goes first; having nothing to unlink is
		// no error here.
		unlink(path_.c_str());
		ok_ = mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
	}
	~MemNode() { unlink(path_.c_str()); }
	int open(int flags) const { return ok_ ? ::open(path_.c_str(), flags) : -1; }

private:
	std::string path_;
	bool ok_;
};

TEST(DevZeroMap, SharedMappingIsSharedWithChildrenPrivateIsNot)
{
	MemNode zero(5);
	struct Case {
		int flags;
		bool child_write_seen;
	} cases[] = {{MAP_SHARED, true}, {MAP_PRIVATE, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.flags);
		int fd = zero.open(O_RDWR);
		ASSERT_GE(fd, 0) << strerror(errno);
		auto *p = (unsigned char *)mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, c.flags, fd, 0);
		ASSERT_NE(p, MAP_FAILED) << strerror(errno);
		close(fd);
		for (size_t i = 0; i < 2 * kPage; i++)
			ASSERT_EQ(p[i], 0) << i;
		// Written before the fork, so the child must find it in both modes. It also means that
		// page 0 has been written and page 1 only read when the child stores into each.
		p[10] = 1;
		pid_t pid = fork();
		if (pid == 0) {
			p[0] = 0x5a;
			p[kPage + 1] = 0xa5;
			_exit(p[10] == 1 ? 0 : 1);
		}
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_EQ(status, 0);
		EXPECT_EQ(p[0], c.child_write_seen ? 0x5a : 0);
		EXPECT_EQ(p[kPage + 1], c.child_write_seen ? 0xa5 : 0);
		EXPECT_EQ(munmap(p, 2 * kPage), 0);
	}
}

TEST(DevMemMap, LowMemoryMapsAsItReadsAndRamAboveIsRefused)
{
	MemNode mem(1);
	int fd = mem.open(O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	// 0xf0000 is 960 KiB, page aligned as mmap demands and below the first megabyte; the refused
	// offset further down is 2 MiB.
	constexpr off_t bios = 0xf0000;
	unsigned char read_back[kPage];
	ASSERT_EQ(pread(fd, read_back, kPage, bios), (ssize_t)kPage) << strerror(errno);
	for (int flags : {MAP_SHARED, MAP_PRIVATE}) {
		SCOPED_TRACE(flags);
		void *p = mmap(nullptr, kPage, PROT_READ, flags, fd, bios);
		ASSERT_NE(p, MAP_FAILED) << strerror(errno);
		EXPECT_EQ(memcmp(p, read_back, kPage), 0);
		EXPECT_EQ(munmap(p, kPage), 0);
	}
	// RAM above the first megabyte is not for /dev/mem.
	errno = 0;
	EXPECT_EQ(mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0x200000), MAP_FAILED);
	EXPECT_EQ(errno, EPERM);
	close(fd);
}

// Pipe ends for one test.
struct Pipe {
	// If pipe() fails both ends stay -1, so later calls on them fail with EBADF instead of hitting
	// some other descriptor.
	int r = -1, w = -1;
	Pipe()
	{
		int p[2];
		if (pipe(p) == 0) {
			r = p[0];
			w = p[1];
		}
	}
	~Pipe()
	{
		close(r);
		close(w);
	}
};

TEST(DevNullSplice, PipeContentsAreConsumedAndDiscarded)
{
	MemNode null(3), zero(5);
	int out = null.open(O_WRONLY);
	int in = zero.open(O_RDONLY);
	ASSERT_GE(out, 0) << strerror(errno);
	ASSERT_GE(in, 0) << strerror(errno);
	Pipe p, q;
	char buf[3000];
	memset(buf, 'n', sizeof(buf));
	ASSERT_EQ(write(p.w, buf, sizeof(buf)), (ssize_t)sizeof(buf));
	// Asking for 10000 bytes with 3000 queued moves just the 3000. The write end is still open, so
	// the next call on the empty pipe reports EAGAIN and not end of file.
	EXPECT_EQ(splice(p.r, nullptr, out, nullptr, 10000, SPLICE_F_NONBLOCK), 3000) << strerror(errno);
	errno = 0;
	EXPECT_EQ(splice(p.r, nullptr, out, nullptr, 10000, SPLICE_F_NONBLOCK), -1);
	EXPECT_EQ(errno, EAGAIN);

	// /dev/zero into a pipe, duplicated into a second one, both drained into /dev/null.
	EXPECT_EQ(splice(in, nullptr, p.w, nullptr, 2 * kPage, 0), (ssize_t)(2 * kPage)) << strerror(errno);
	// tee copies without consuming: p still holds all 8192 bytes afterwards, which the last splice
	// relies on.
	EXPECT_EQ(tee(p.r, q.w, kPage, 0), (ssize_t)kPage) << strerror(errno);
	EXPECT_EQ(splice(q.r, nullptr, out, nullptr, kPage, 0), (ssize_t)kPage);
	EXPECT_EQ(splice(p.r, nullptr, out, nullptr, 2 * kPage, 0), (ssize_t)(2 * kPage));
	close(in);
	close(out);
}

}  // namespace
