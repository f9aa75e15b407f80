// Changing and inspecting existing mappings: mremap, madvise, mincore, msync,
// remap_file_pages and the lock calls.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {
// Exercises the calls that change or inspect a mapping after it was made, checking the return
// value and errno, then the bytes or the resident pages. Anon unmaps whatever its p and len
// describe, so a test that moves, shrinks or splits the region must bring those fields up to date.
// free_range and map_at build layouts with known neighbours, and residency turns mincore into a
// comparable vector. Checks that may fault, need a second process or give up privileges run in
// forked children, which report through their exit status; pipes order the steps where parent and
// child must alternate.
constexpr size_t PG = 4096;

// A private anonymous mapping of n pages, unmapped at the end of the test.
struct Anon {
	explicit Anon(size_t pages, int prot = PROT_READ | PROT_WRITE)
		: len(pages * PG), p(static_cast<unsigned char *>(
					   mmap(nullptr, len, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
	{
	}
	~Anon()
	{
		// MAP_FAILED also means "nothing left to unmap": tests that unmap the pieces by hand store
		// it in p.
		if (p != MAP_FAILED)
			munmap(p, len);
	}
	// Must stay declared before p: members are initialised in declaration order, and the mmap call
	// that sets p already reads len.
	size_t len;
	unsigned char *p;
};

// A reserved stretch of address space: n pages mapped and then given back, so that tests can
// place mappings at known distances from each other.
unsigned char *free_range(size_t pages)
{
	void *p = mmap(nullptr, pages * PG, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	// Nothing holds the range after this. Another mapping made in between could land there, and
	// map_at would replace it because of MAP_FIXED, so callers place their mappings right away.
	munmap(p, pages * PG);
	return static_cast<unsigned char *>(p);
}

unsigned char *map_at(unsigned char *addr, size_t pages)
{
	// MAP_FIXED silently replaces whatever is mapped in the range.
	void *p = mmap(addr, pages * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	return p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
}

std::vector<unsigned char> residency(void *addr, size_t pages)
{
	// The filler 0xee cannot be mistaken for the 0 or 1 the tests expect, so an entry that mincore
	// left unwritten shows up. An empty result means that the call failed, as it does for an
	// unmapped range.
	std::vector<unsigned char> vec(pages, 0xee);
	if (mincore(addr, pages * PG, vec.data()) != 0)
		vec.clear();
	return vec;
}

// How a forked child ended after touching addr.
int status_of_child_touching(volatile unsigned char *addr)
{
	// The load runs in the child so that a fault ends only the child; a load that succeeds gives
	// status 0.
	pid_t pid = fork();
	if (pid == 0) {
		(void)*addr;
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return status;
}

// Passes the flags and the new address straight to the kernel, also in combinations where the
// address is unused. A failing syscall returns -1, which as a pointer equals MAP_FAILED.
void *mremap5(void *old, size_t old_len, size_t new_len, int flags, void *new_addr)
{
	return reinterpret_cast<void *>(syscall(SYS_mremap, old, old_len, new_len, flags, new_addr));
}

// A thread stack's life: reserved without access, opened for writing above a guard page,
// used and unmapped. The accounting of the reserved pages is checked by the boot test, which
// forbids the kernel's complaint about uncharging more than was charged.
TEST(Mprotect, ReservedRegionOpenedForWritingIsUsableAndUnmapsCleanly)
{
	// 8 MiB are 2048 pages: page 0 stays without access as the guard and the other 2047 are
	// opened.
	const size_t len = 8 << 20, page = 4096;
	char *p = (char *)mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(p, MAP_FAILED);
	ASSERT_EQ(mprotect(p + page, len - page, PROT_READ | PROT_WRITE), 0);
	// Touches 32 pages, numbers 1, 65 and so on up to 1985; the very last byte follows separately.
	for (size_t off = page; off < len; off += 64 * page)
		p[off] = 1;
	p[len - 1] = 2;
	EXPECT_EQ(p[len - 1], 2);
	EXPECT_EQ(munmap(p, len), 0);
}

TEST(Mremap, ArgumentErrors)
{
	Anon a(2);
	ASSERT_NE(a.p, MAP_FAILED);
	struct Case {
		const char *what;
		void *addr;
		size_t old_len, new_len;
		int flags;
		void *new_addr;
		int err;
	} cases[] = {
		{"unknown flag", a.p, PG, 2 * PG, 4, nullptr, EINVAL},
		{"unaligned address", a.p + 1, PG, 2 * PG, MREMAP_MAYMOVE, nullptr, EINVAL},
		{"zero new length", a.p, PG, 0, MREMAP_MAYMOVE, nullptr, EINVAL},
		{"fixed without maymove", a.p, PG, PG, MREMAP_FIXED, a.p + 8 * PG, EINVAL},
		{"fixed onto an overlapping range", a.p, 2 * PG, 2 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, a.p + PG, EINVAL},
		{"fixed to an unaligned address", a.p, PG, PG, MREMAP_MAYMOVE | MREMAP_FIXED, a.p + 8 * PG + 1, EINVAL},
		{"old range beyond the mapping", a.p, 3 * PG, 4 * PG, MREMAP_MAYMOVE, nullptr, EFAULT},
	};
	// The calls must all fail and leave the two pages as they were, since later cases use them
	// again. In the overlap case the old range is pages 0 and 1 and the new one pages 1 and 2, so
	// page 1 is in both.
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(mremap5(c.addr, c.old_len, c.new_len, c.flags, c.new_addr), MAP_FAILED) << c.what;
		EXPECT_EQ(errno, c.err) << c.what;
	}
	// Here not even the first old page is mapped, unlike the table's EFAULT case, where the range
	// starts inside the mapping and runs past its end.
	unsigned char *hole = free_range(4);
	ASSERT_NE(hole, nullptr);
	errno = 0;
	EXPECT_EQ(mremap(hole, PG, 2 * PG, MREMAP_MAYMOVE), MAP_FAILED);
	EXPECT_EQ(errno, EFAULT);
}

TEST(Mremap, ShrinkKeepsTheAddressAndUnmapsTheTail)
{
	Anon a(4);
	ASSERT_NE(a.p, MAP_FAILED);
	a.p[0] = 0x5a;
	a.p[3 * PG] = 1;
	// Shrinking never needs a new place, so it has to work without MREMAP_MAYMOVE.
	ASSERT_EQ(mremap(a.p, 4 * PG, PG, 0), a.p);
	EXPECT_EQ(a.p[0], 0x5a);
	errno = 0;
	// mincore fails with ENOMEM on unmapped pages, which tells a page that is gone from one that
	// is merely not resident.
	EXPECT_NE(mincore(a.p + PG, PG, std::vector<unsigned char>(1).data()), 0);
	EXPECT_EQ(errno, ENOMEM);
	// Otherwise the destructor would unmap four pages, three of which no longer belong to this
	// mapping.
	a.len = PG;
}

TEST(Mremap, GrowsInPlaceWhenTheSpaceAfterIsFree)
{
	// Of the eight free pages two are mapped, so pages 2 to 5 are open for growth to six. With
	// flags 0 the call may not move the mapping and has to use them.
	unsigned char *base = free_range(8);
	ASSERT_NE(base, nullptr);
	unsigned char *p = map_at(base, 2);
	ASSERT_NE(p, nullptr);
	p[PG] = 0x77;
	ASSERT_EQ(mremap(p, 2 * PG, 6 * PG, 0), p);
	EXPECT_EQ(p[PG], 0x77);
	// Page 5 came with the growth and must read as zero; the store after it shows that the new
	// part is writable too.
	EXPECT_EQ(p[5 * PG], 0);
	p[5 * PG] = 1;
	EXPECT_EQ(munmap(p, 6 * PG), 0);
}

TEST(Mremap, GrowingAgainstANeighbourMovesOnlyWithMaymove)
{
	unsigned char *base = free_range(4);
	ASSERT_NE(base, nullptr);
	unsigned char *p = map_at(base, 2);
	// The neighbour has other permissions, so it cannot merge with p.
	void *next = mmap(base + 2 * PG, 2 * PG, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(next, base + 2 * PG);
	// 128 samples with the values 0 to 127: page 0 holds 0 to 63 and page 1 holds 64 to 127, so
	// pages lost or swapped in the move would be noticed.
	for (size_t i = 0; i < 2 * PG; i += 64)
		p[i] = (unsigned char)(i / 64);

	errno = 0;
	// Pages 2 and 3 are taken by the neighbour and moving is not allowed, so the call fails; p
	// must stay intact for the next attempt.
	EXPECT_EQ(mremap(p, 2 * PG, 4 * PG, 0), MAP_FAILED);
	EXPECT_EQ(errno, ENOMEM);

	auto *q = static_cast<unsigned char *>(mremap(p, 2 * PG, 4 * PG, MREMAP_MAYMOVE));
	ASSERT_NE(q, MAP_FAILED);
	EXPECT_NE(q, p);
	for (size_t i = 0; i < 2 * PG; i += 64)
		ASSERT_EQ(q[i], (unsigned char)(i / 64)) << i;
	EXPECT_EQ(q[3 * PG], 0);
	// The old place is gone; the neighbour stays.
	EXPECT_TRUE(residency(p, 2).empty());
	// Only the size matters: two entries mean that mincore succeeded and the range is still
	// mapped.
	EXPECT_EQ(residency(next, 2).size(), 2u);
	munmap(q, 4 * PG);
	munmap(next, 2 * PG);
}

TEST(Mremap, FixedMovesToTheGivenAddressAndReplacesWhatWasThere)
{
	// The layout is p on pages 0 and 1 and target on pages 4 to 6. Growing p to three pages on the
	// way covers target completely.
	unsigned char *base = free_range(8);
	ASSERT_NE(base, nullptr);
	unsigned char *p = map_at(base, 2);
	unsigned char *target = map_at(base + 4 * PG, 3);
	ASSERT_NE(p, nullptr);
	ASSERT_NE(target, nullptr);
	target[0] = 9;
	p[0] = 1;
	p[PG] = 2;
	ASSERT_EQ(mremap5(p, 2 * PG, 3 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, target), target);
	EXPECT_EQ(target[0], 1);
	EXPECT_EQ(target[PG], 2);
	// The third page comes from the growth: it must be zero and not a remainder of the old target.
	EXPECT_EQ(target[2 * PG], 0);
	EXPECT_TRUE(residency(p, 2).empty());
	munmap(target, 3 * PG);
}

TEST(Mremap, MovedMemoryIsNotSharedWithAForkedChild)
{
	Anon a(1);
	ASSERT_NE(a.p, MAP_FAILED);
	a.p[0] = 3;
	// MREMAP_MAYMOVE lets the kernel grow in place or move. Either will do, but p and len must
	// follow the result so that the destructor unmaps the region as it now is.
	auto *q = static_cast<unsigned char *>(mremap(a.p, PG, 64 * PG, MREMAP_MAYMOVE));
	ASSERT_NE(q, MAP_FAILED);
	a.p = q;
	a.len = 64 * PG;
	pid_t pid = fork();
	if (pid == 0) {
		// The store has to give the child its own copy: the child reads back 4 while the parent
		// still finds 3.
		q[0] = 4;
		_exit(q[0] == 4 ? 0 : 1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(q[0], 3);
}

TEST(Madvise, DontneedMakesAnonymousMemoryReadAsZero)
{
	Anon a(3);
	ASSERT_NE(a.p, MAP_FAILED);
	memset(a.p, 0xab, a.len);
	// Only the middle page is dropped. The checks sit on both sides of its two borders: the first
	// byte of each page and the last byte of the middle one.
	ASSERT_EQ(madvise(a.p + PG, PG, MADV_DONTNEED), 0);
	EXPECT_EQ(a.p[0], 0xab);
	EXPECT_EQ(a.p[PG], 0);
	EXPECT_EQ(a.p[2 * PG - 1], 0);
	EXPECT_EQ(a.p[2 * PG], 0xab);
}

TEST(Madvise, ArgumentErrorsAndHoles)
{
	Anon a(4);
	ASSERT_NE(a.p, MAP_FAILED);
	errno = 0;
	EXPECT_EQ(madvise(a.p + 1, PG, MADV_NORMAL), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(madvise(a.p, PG, 7), -1);
	EXPECT_EQ(errno, EINVAL);
	// An empty range is accepted and does nothing.
	EXPECT_EQ(madvise(a.p, 0, MADV_RANDOM), 0);
	errno = 0;
	// Read-ahead needs a file behind the mapping, and this one has none, hence EBADF.
	EXPECT_EQ(madvise(a.p, PG, MADV_WILLNEED), -1);
	EXPECT_EQ(errno, EBADF);

	// From here page 1 is a hole. Advice over all four pages still reports ENOMEM, although the
	// mapped parts have been handled.
	ASSERT_EQ(munmap(a.p + PG, PG), 0);
	a.p[2 * PG] = 1;
	errno = 0;
	EXPECT_EQ(madvise(a.p, 4 * PG, MADV_DONTNEED), -1);
	EXPECT_EQ(errno, ENOMEM);
	// The part after the hole was still dropped.
	EXPECT_EQ(a.p[2 * PG], 0);
	for (int advice : {MADV_SEQUENTIAL, MADV_RANDOM, MADV_NORMAL}) {
		errno = 0;
		EXPECT_EQ(madvise(a.p, 4 * PG, advice), -1) << advice;
		EXPECT_EQ(errno, ENOMEM) << advice;
	}
	// The two remaining pieces are unmapped separately, and p is then marked as gone. A single
	// munmap from the destructor would span the hole, where something else may be mapped by then.
	munmap(a.p, PG);
	munmap(a.p + 2 * PG, 2 * PG);
	a.p = static_cast<unsigned char *>(MAP_FAILED);
}

TEST(Madvise, DontforkLeavesTheRegionOutOfTheChild)
{
	Anon a(2);
	ASSERT_NE(a.p, MAP_FAILED);
	a.p[0] = 1;
	// Only page 0 is marked. The child must fault there yet read page 1 normally, and after
	// MADV_DOFORK a new child can read page 0 again.
	ASSERT_EQ(madvise(a.p, PG, MADV_DONTFORK), 0);
	int status = status_of_child_touching(a.p);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << std::hex << status;
	status = status_of_child_touching(a.p + PG);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	ASSERT_EQ(madvise(a.p, PG, MADV_DOFORK), 0);
	status = status_of_child_touching(a.p);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

// Removing a range of a shared mapping whose pages a forked child has mapped: the range leaves
// every process's tables before its pages leave the cache, so both read zeros there after,
// and the pages around it stay shared.
TEST(Madvise, RemoveTakesTheRangeFromEveryProcessMappingIt)
{
	const char *dir = "/madvise_tmpfs";
	// The result is not checked because the directory may exist already; if it is missing, the
	// mount below fails and says so.
	mkdir(dir, 0755);
	ASSERT_EQ(mount("none", dir, "tmpfs", 0, nullptr), 0) << strerror(errno);
	struct Case {
		const char *name;
		bool file;
	} cases[] = {{"shared anonymous", false}, {"tmpfs file", true}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		int fd = -1;
		if (c.file) {
			fd = open("/madvise_tmpfs/f", O_RDWR | O_CREAT | O_TRUNC, 0600);
			ASSERT_GE(fd, 0) << strerror(errno);
			ASSERT_EQ(ftruncate(fd, 4 * PG), 0);
		}
		auto *p = static_cast<volatile unsigned char *>(mmap(nullptr, 4 * PG, PROT_READ | PROT_WRITE,
			MAP_SHARED | (c.file ? 0 : MAP_ANONYMOUS), fd, 0));
		ASSERT_NE(p, MAP_FAILED);
		for (size_t i = 0; i < 4; i++)
			p[i * PG] = (unsigned char)(0x10 + i);
		// The pipes fix the order. The child touches the pages and writes to mapped; the parent
		// removes the range, stores into page 3 and writes to removed; only then does the child
		// look again.
		int mapped[2], removed[2];
		ASSERT_EQ(pipe(mapped), 0);
		ASSERT_EQ(pipe(removed), 0);
		pid_t pid = fork();
		if (pid == 0) {
			// The sum itself is not checked. Reading all four pages puts them into the child's
			// page tables before the range is removed.
			unsigned sum = 0;
			for (size_t i = 0; i < 4; i++)
				sum += p[i * PG];
			char b = (char)sum;
			if (write(mapped[1], &b, 1) != 1 || read(removed[0], &b, 1) != 1)
				_exit(2);
			bool zeros = p[PG] == 0 && p[2 * PG] == 0;
			// Page 3 held 0x13 at the fork. Seeing 0x23, which the parent stored after the
			// removal, proves that the page is still shared. Exit status 1 means wrong contents, 2
			// a failed pipe.
			bool kept = p[0] == 0x10 && p[3 * PG] == 0x23;
			_exit(zeros && kept ? 0 : 1);
		}
		ASSERT_GT(pid, 0);
		char b;
		ASSERT_EQ(read(mapped[0], &b, 1), 1);
		EXPECT_EQ(madvise((void *)(p + PG), 2 * PG, MADV_REMOVE), 0) << strerror(errno);
		EXPECT_EQ(p[PG], 0);
		EXPECT_EQ(p[2 * PG], 0);
		p[3 * PG] = 0x23;
		ASSERT_EQ(write(removed[1], &b, 1), 1);
		int status = 0;
		waitpid(pid, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
		EXPECT_EQ(p[0], 0x10);
		munmap((void *)p, 4 * PG);
		// Both pipes are made anew for each case, so their four ends are closed here.
		for (int f : {mapped[0], mapped[1], removed[0], removed[1]})
			close(f);
		if (fd >= 0)
			close(fd);
	}
	EXPECT_EQ(umount(dir), 0) << strerror(errno);
}

TEST(Mincore, ReportsTouchedAnonymousPagesOnly)
{
	Anon a(4);
	ASSERT_NE(a.p, MAP_FAILED);
	// Nothing has touched the mapping yet, so no page is resident; the stores that follow bring in
	// pages 1 and 3 alone.
	EXPECT_EQ(residency(a.p, 4), std::vector<unsigned char>(4, 0));
	a.p[PG] = 1;
	a.p[3 * PG] = 1;
	EXPECT_EQ(residency(a.p, 4), (std::vector<unsigned char>{0, 1, 0, 1}));
	// A length that is not a whole page still covers its last page.
	unsigned char v[2] = {9, 9};
	// PG + 1 bytes from page 2 reach one byte into page 3: the untouched page gives 0, the touched
	// one 1.
	ASSERT_EQ(mincore(a.p + 2 * PG, PG + 1, v), 0);
	EXPECT_EQ(v[0], 0);
	EXPECT_EQ(v[1], 1);
}

TEST(Mincore, ArgumentErrors)
{
	Anon a(1);
	ASSERT_NE(a.p, MAP_FAILED);
	unsigned char v[1];
	errno = 0;
	EXPECT_EQ(mincore(a.p + 1, PG, v), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(mincore(a.p, PG, reinterpret_cast<unsigned char *>(0xc0000000u)), -1);
	EXPECT_EQ(errno, EFAULT);
	unsigned char *hole = free_range(1);
	errno = 0;
	EXPECT_EQ(mincore(hole, PG, v), -1);
	EXPECT_EQ(errno, ENOMEM);
	errno = 0;
	// The range runs from 0xbffff000 to 0xc0001000, so its second page starts at the same address
	// that was refused above as a result buffer.
	EXPECT_EQ(mincore(reinterpret_cast<void *>(0xbffff000u), 2 * PG, v), -1);
	EXPECT_EQ(errno, ENOMEM);
}

// A file of n pages filled with its page numbers.
int make_file(const char *path, size_t pages)
{
	// Returns an open descriptor that the caller closes, and the caller also unlinks the path; a
	// negative value means failure.
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (fd < 0)
		return fd;
	std::vector<unsigned char> buf(PG);
	for (size_t i = 0; i < pages; i++) {
		// Page i holds i + 1, so page 0 reads as 1 and no page of the file looks like zero fill.
		memset(buf.data(), (int)i + 1, PG);
		if (write(fd, buf.data(), PG) != (ssize_t)PG) {
			close(fd);
			return -1;
		}
	}
	return fd;
}

TEST(Mincore, FileMappingReportsThePageCache)
{
	int fd = make_file("/mincore_file", 2);
	ASSERT_GE(fd, 0) << errno;
	void *p = mmap(nullptr, 3 * PG, PROT_READ, MAP_SHARED, fd, 0);
	ASSERT_NE(p, MAP_FAILED);
	// Both written pages are cached, untouched through the mapping; the third is past the end.
	EXPECT_EQ(residency(p, 3), (std::vector<unsigned char>{1, 1, 0}));
	munmap(p, 3 * PG);
	close(fd);
	unlink("/mincore_file");
}

TEST(Msync, FlagsAndHoles)
{
	// There is no file behind this mapping, so valid flags simply succeed. In the table, MS_ASYNC
	// and MS_SYNC exclude each other.
	Anon a(3);
	ASSERT_NE(a.p, MAP_FAILED);
	EXPECT_EQ(msync(a.p, a.len, MS_ASYNC), 0);
	EXPECT_EQ(msync(a.p, a.len, MS_SYNC | MS_INVALIDATE), 0);
	struct Case {
		void *addr;
		int flags;
		int err;
	} cases[] = {
		{a.p, MS_ASYNC | MS_SYNC, EINVAL},
		{a.p, 8, EINVAL},
		{a.p + 1, MS_SYNC, EINVAL},
	};
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(msync(c.addr, PG, c.flags), -1) << c.flags;
		EXPECT_EQ(errno, c.err) << c.flags;
	}
	ASSERT_EQ(munmap(a.p + PG, PG), 0);
	errno = 0;
	// The hole at page 1 makes the whole call fail, although the pages around it are mapped.
	EXPECT_EQ(msync(a.p, 3 * PG, MS_ASYNC), -1);
	EXPECT_EQ(errno, ENOMEM);
	munmap(a.p, PG);
	munmap(a.p + 2 * PG, PG);
	a.p = static_cast<unsigned char *>(MAP_FAILED);
}

TEST(Msync, SharedFileMappingIsWrittenBack)
{
	int fd = make_file("/msync_file", 1);
	ASSERT_GE(fd, 0) << errno;
	auto *p = static_cast<unsigned char *>(mmap(nullptr, PG, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
	ASSERT_NE(p, MAP_FAILED);
	p[10] = 0x42;
	EXPECT_EQ(msync(p, PG, MS_SYNC), 0);
	unsigned char c = 0;
	// Reads through the descriptor and not through p, so it shows that the store reached the
	// file's contents.
	EXPECT_EQ(pread(fd, &c, 1, 10), 1);
	EXPECT_EQ(c, 0x42);
	munmap(p, PG);
	close(fd);
	unlink("/msync_file");
}

TEST(RemapFilePages, RefusedOutsideSharedFileMappings)
{
	Anon a(2);
	ASSERT_NE(a.p, MAP_FAILED);
	errno = 0;
	EXPECT_EQ(remap_file_pages(a.p, PG, PROT_READ, 0, 0), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	// The call above passes a protection, which must be 0. This one passes 0, so the kind of
	// mapping alone has to cause the refusal.
	EXPECT_EQ(remap_file_pages(a.p, PG, 0, 1, 0), -1);
	EXPECT_EQ(errno, EINVAL);
}

TEST(RemapFilePages, RearrangesTheFilePagesOfASharedMapping)
{
	int fd = make_file("/remap_file", 3);
	ASSERT_GE(fd, 0) << errno;
	auto *p = static_cast<unsigned char *>(mmap(nullptr, 3 * PG, PROT_READ, MAP_SHARED, fd, 0));
	ASSERT_NE(p, MAP_FAILED);
	EXPECT_EQ(p[0], 1);
	// The identity offset changes nothing.
	EXPECT_EQ(remap_file_pages(p + PG, PG, 0, 1, 0), 0);
	EXPECT_EQ(p[PG], 2);
	// The offset counts pages, not bytes: file page 2, which holds 3, now appears in the first
	// page of the mapping. After the second change the three pages read 3, 2, 1.
	ASSERT_EQ(remap_file_pages(p, PG, 0, 2, 0), 0) << errno;
	EXPECT_EQ(p[0], 3);
	EXPECT_EQ(p[PG], 2);
	ASSERT_EQ(remap_file_pages(p + 2 * PG, PG, 0, 0, MAP_NONBLOCK), 0) << errno;
	EXPECT_EQ(p[2 * PG], 1);
	munmap(p, 3 * PG);
	close(fd);
	unlink("/remap_file");
}

TEST(Mlock, LockedPagesAreResidentAndHolesFail)
{
	Anon a(4);
	ASSERT_NE(a.p, MAP_FAILED);
	// 8192 bytes starting at offset 1 end at offset 8192, the first byte of page 2.
	ASSERT_EQ(mlock(a.p + 1, 2 * PG), 0) << errno;
	// The range covers the pages the bytes touch: three of them.
	EXPECT_EQ(residency(a.p, 4), (std::vector<unsigned char>{1, 1, 1, 0}));
	// Page 3 was never locked; unlocking it along with the others is no error.
	EXPECT_EQ(munlock(a.p, 4 * PG), 0);

	ASSERT_EQ(munmap(a.p + 2 * PG, PG), 0);
	errno = 0;
	EXPECT_EQ(mlock(a.p, 4 * PG), -1);
	EXPECT_EQ(errno, ENOMEM);
	// The failed call may have locked the pages before the hole, so they are unlocked before the
	// pieces go.
	munlock(a.p, 2 * PG);
	munmap(a.p, 2 * PG);
	munmap(a.p + 3 * PG, PG);
	a.p = static_cast<unsigned char *>(MAP_FAILED);
}

TEST(Mlock, MlockallFlags)
{
	errno = 0;
	EXPECT_EQ(mlockall(0), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(mlockall(4), -1);
	EXPECT_EQ(errno, EINVAL);
	// Future mappings are locked, and so faulted in at once.
	ASSERT_EQ(mlockall(MCL_FUTURE), 0);
	Anon a(3);
	// Comes before any assertion on the mapping, since a failed one would leave the process
	// locking all its later mappings. Unlocking does not evict pages, so a stays resident, while
	// b, made afterwards, is not faulted in.
	EXPECT_EQ(munlockall(), 0);
	ASSERT_NE(a.p, MAP_FAILED);
	EXPECT_EQ(residency(a.p, 3), std::vector<unsigned char>(3, 1));
	Anon b(2);
	ASSERT_NE(b.p, MAP_FAILED);
	EXPECT_EQ(residency(b.p, 2), std::vector<unsigned char>(2, 0));
}

// The limit through the call itself (the library may use a newer one).
long set_memlock_limit(unsigned long bytes)
{
	// The soft limit followed by the hard one, in the layout the call reads.
	unsigned long rl[2] = {bytes, bytes};
	return syscall(SYS_setrlimit, RLIMIT_MEMLOCK, rl);
}

// The limits apply to a user without the locking capability.
TEST(Mlock, LimitsOfAnUnprivilegedUser)
{
	// Giving up root and lowering the hard limit cannot be undone, so each half uses a child of
	// its own. The exit codes 10 to 13 name the step that failed.
	pid_t pid = fork();
	if (pid == 0) {
		Anon a(4);
		if (a.p == MAP_FAILED || setuid(65534) != 0)
			_exit(10);
		if (set_memlock_limit(0) != 0)
			_exit(11);
		// With a limit of zero locking is forbidden outright, hence EPERM; the second child has a
		// limit that is merely too small and gets ENOMEM.
		if (mlock(a.p, PG) != -1 || errno != EPERM)
			_exit(12);
		if (mlockall(MCL_CURRENT) != -1 || errno != EPERM)
			_exit(13);
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;

	pid = fork();
	if (pid == 0) {
		Anon a(4);
		if (a.p == MAP_FAILED || setuid(65534) != 0)
			_exit(10);
		if (set_memlock_limit(2 * PG) != 0)
			_exit(11);
		if (mlock(a.p, 3 * PG) != -1 || errno != ENOMEM)
			_exit(12);
		// Exactly the limit is allowed: two pages, 8192 bytes.
		if (mlock(a.p, 2 * PG) != 0)
			_exit(13);
		_exit(0);
	}
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

// The "Mlocked:" line of /proc/meminfo in kB (the count lags by the CPUs' pending deltas,
// a few dozen pages at most).
long mlocked_kb()
{
	mkdir("/proc", 0555);
	if (access("/proc/meminfo", F_OK) != 0)
		mount("proc", "/proc", "proc", 0, nullptr);
	FILE *f = fopen("/proc/meminfo", "r");
	if (!f)
		return -1;
	char line[128];
	// Stays -1 when the line is missing; the callers' lower bound on the first count then fails.
	long kb = -1;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "Mlocked: %ld kB", &kb) == 1)
			break;
	fclose(f);
	return kb;
}

// 512 pages are 2048 kB, far more than the lag of the counter, so the checks below can leave a
// margin of a quarter, 512 kB.
constexpr size_t LOCK_PAGES = 512;
constexpr long LOCK_KB = LOCK_PAGES * PG / 1024;

// A write to a locked page that a forked child still shares copies it: the copy is locked in
// its place, the original (now the child's alone) is not.
TEST(Mlock, CopyOnWriteInALockedRegionLocksTheCopy)
{
	Anon a(LOCK_PAGES);
	ASSERT_NE(a.p, MAP_FAILED);
	memset(a.p, 1, a.len);
	ASSERT_EQ(mlock(a.p, a.len), 0) << errno;
	int go[2];
	ASSERT_EQ(pipe(go), 0);
	// The child blocks on the pipe and so keeps sharing the pages while the parent writes. Without
	// it there would be nothing to copy.
	pid_t pid = fork();
	if (pid == 0) {
		char c;
		_exit(read(go[0], &c, 1) == 1 && a.p[a.len - 1] == 1 ? 0 : 1);
	}
	long before = mlocked_kb();
	ASSERT_GE(before, LOCK_KB * 3 / 4);
	// One store in each page is enough to copy the whole page.
	for (size_t i = 0; i < a.len; i += PG)
		a.p[i] = 2;
	// Must be read before the child is released, because its exit frees the original pages.
	long after = mlocked_kb();
	EXPECT_EQ(write(go[1], "x", 1), 1);
	int status = 0;
	waitpid(pid, &status, 0);
	close(go[0]);
	close(go[1]);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	// If the copies were not locked the count would fall by about 2048 kB; a drop below 512 kB is
	// put down to the lag.
	EXPECT_GT(after, before - LOCK_KB / 4) << before << " kB before the copies, " << after << " after";
	EXPECT_EQ(munlock(a.p, a.len), 0);
}

// A file page unlocked in one mapping stays locked only if another locked mapping maps that
// very page: a locked private mapping of the same file that holds its own copy does not count.
TEST(Mlock, UnlockingAFileMappingPassesOverLockedMappingsOfACopy)
{
	const char *path = "/mlock_file";
	int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
	ASSERT_GE(fd, 0) << errno;
	std::vector<unsigned char> page(PG, 0x5a);
	for (size_t i = 0; i < LOCK_PAGES; i++)
		ASSERT_EQ(write(fd, page.data(), PG), (ssize_t)PG);
	int ready[2], go[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(go), 0);
	pid_t pid = fork();
	if (pid == 0) {
		auto *copy = static_cast<unsigned char *>(
			mmap(nullptr, LOCK_PAGES * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
		if (copy == MAP_FAILED)
			_exit(10);
		// A store into every page of the private mapping gives the child its own copies, so
		// locking it locks those and not the pages of the file.
		for (size_t i = 0; i < LOCK_PAGES * PG; i += PG)
			copy[i] = 1;
		if (mlock(copy, LOCK_PAGES * PG) != 0)
			_exit(11);
		char c = 'r';
		if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
			_exit(12);
		_exit(0);
	}
	char c;
	// Waits until the child has locked its copies, so that the first count includes them.
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	void *shared = mmap(nullptr, LOCK_PAGES * PG, PROT_READ, MAP_SHARED, fd, 0);
	ASSERT_NE(shared, MAP_FAILED);
	ASSERT_EQ(mlock(shared, LOCK_PAGES * PG), 0) << errno;
	long before = mlocked_kb();
	// The child's copies and the shared file pages make 4096 kB together; the bound of 3584 leaves
	// 512 for the lag.
	ASSERT_GE(before, LOCK_KB * 7 / 4);
	EXPECT_EQ(munlock(shared, LOCK_PAGES * PG), 0);
	long after = mlocked_kb();
	// The child keeps its lock until both counts are taken; its exit would lower the second one as
	// well.
	EXPECT_EQ(write(go[1], "g", 1), 1);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
	// The unlock must take off about 2048 kB, and more than 1536 is demanded. Had the child's
	// mapping kept the file pages locked, the count would hardly move.
	EXPECT_LT(after, before - LOCK_KB * 3 / 4) << before << " kB before the unlock, " << after << " after";
	munmap(shared, LOCK_PAGES * PG);
	for (int p : {ready[0], ready[1], go[0], go[1], fd})
		close(p);
	unlink(path);
}

TEST(Vdso, NotAnnouncedByDefault)
{
	// getauxval returns 0 for an entry that the kernel did not pass.
	EXPECT_EQ(getauxval(AT_SYSINFO_EHDR), 0u);
}
}  // namespace
