// Mappings made by user programs: argument checks, zero fill, unmapping.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Checks the results and errno of mmap, munmap, brk and sbrk, and runs accesses that must fault in
// a forked child, so that the SIGSEGV ends the child and the test reads it from the wait status.
TEST(Mmap, ZeroLengthIsInvalid)
{
	errno = 0;
	EXPECT_EQ(mmap(nullptr, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
	EXPECT_EQ(errno, EINVAL);
}

TEST(Mmap, AnonymousMemoryIsZeroAndWritable)
{
	auto *p = static_cast<unsigned char *>(
		mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(p, MAP_FAILED);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
	// The stride of 511 lands on a different offset in each page; 25 bytes are read, the last at
	// 12264 of 12288.
	for (int i = 0; i < 3 * 4096; i += 511)
		EXPECT_EQ(p[i], 0) << i;
	p[5000] = 7;
	EXPECT_EQ(p[5000], 7);
	EXPECT_EQ(munmap(p, 3 * 4096), 0);
}

// A child that touches memory it may not: how it ended.
int status_of_child_touching(void *addr, bool write)
{
	pid_t pid = fork();
	if (pid == 0) {
		// The volatile access keeps the compiler from dropping a load whose value is not used.
		if (write)
			*static_cast<volatile int *>(addr) = 1;
		else
			(void)*static_cast<volatile int *>(addr);
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return status;
}

TEST(Mmap, AccessAfterMunmapOrWithoutPermissionKillsWithSigsegv)
{
	void *p = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(p, MAP_FAILED);
	// The mapping is readable only, so the store must fault; the later load must fault because
	// nothing is mapped there any more.
	int status = status_of_child_touching(p, true);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
	ASSERT_EQ(munmap(p, 4096), 0);
	status = status_of_child_touching(p, false);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
}

TEST(Mmap, UnalignedUnmapIsInvalid)
{
	errno = 0;
	EXPECT_EQ(munmap(reinterpret_cast<void *>(0x10001), 4096), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST(Brk, HeapGrowsAndShrinks)
{
	void *start = sbrk(0);
	ASSERT_NE(start, reinterpret_cast<void *>(-1));
	ASSERT_NE(sbrk(64 * 1024), reinterpret_cast<void *>(-1));
	// Touches the last of the 65536 new bytes, which shows that the whole growth is backed, before
	// the break goes back to where it began.
	static_cast<char *>(start)[64 * 1024 - 1] = 1;
	EXPECT_EQ(brk(start), 0);
	EXPECT_EQ(sbrk(0), start);
}
}  // namespace
