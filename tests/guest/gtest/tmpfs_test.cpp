// Memory-backed file systems: mounts with limits, files up to the limit, copies, links,
// shared anonymous memory, extended attributes and access control lists.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Checks a memory-backed file system from user mode through plain system calls, comparing what
// statfs and stat count with numbers worked out by hand. Fixture tests call mountWith first, use
// files below dir through path, and leave the unmount to TearDown. The accounting tests rest on
// 4096-byte blocks and on st_blocks in 512-byte units, hence the factor 8 per page. fill drives a
// file into its size limit, and acl_bytes builds the binary lists for the access control tests.
// Shared anonymous memory is tested without the fixture, as it needs no mount.
constexpr long kTmpfsMagic = 0x01021994;

// A fresh tmpfs mount for one test, taken down afterwards.
class Tmpfs : public ::testing::Test {
protected:
	std::string dir = "/tmpfs_test";

	void mountWith(const char *options)
	{
		// The result is ignored because the directory outlives each test: TearDown unmounts but
		// does not remove it, so a later mkdir in the same run fails with EEXIST.
		mkdir(dir.c_str(), 0755);
		// A failing ASSERT returns from this helper only, not from the calling test. mounted then
		// stays false and TearDown leaves the directory alone.
		ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", 0, options), 0) << strerror(errno);
		mounted = true;
	}
	void TearDown() override
	{
		if (mounted) {
			// umount fails with EBUSY while a descriptor or mapping still refers to the mount, so
			// tests close and unmap before they end. Files left behind need no unlink, since they
			// vanish with the mount.
			EXPECT_EQ(umount(dir.c_str()), 0) << strerror(errno);
		}
	}
	std::string path(const char *name) const { return dir + "/" + name; }

	bool mounted = false;
};

// Writes blocks of n bytes until the first failure; the bytes written and the errno.
std::pair<long, int> fill(int fd, size_t n)
{
	std::vector<char> buf(n, 'x');
	long total = 0;
	for (;;) {
		ssize_t w = write(fd, buf.data(), n);
		if (w < 0)
			return {total, errno};
		total += w;
		// A short write carries no errno, so a second write asks for the reason. If that one
		// succeeds, the result is errno 0 and its bytes are not in the total.
		if ((size_t)w < n) {
			w = write(fd, buf.data(), n);
			return {total, w < 0 ? errno : 0};
		}
	}
}

TEST_F(Tmpfs, FilesFillTheSizeLimitThenFailWithEnospc)
{
	mountWith("size=64k");
	struct statfs sf;
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	// Shows that the numbers below come from the new mount and not from the file system that holds
	// the directory.
	EXPECT_EQ(sf.f_type, kTmpfsMagic);
	EXPECT_EQ(sf.f_bsize, 4096);
	EXPECT_EQ(sf.f_blocks, 16u);
	EXPECT_EQ(sf.f_bfree, 16u);

	int fd = open(path("a").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	// 64k is 16 blocks, and a file of 16 pages uses indexes 0 to 15, which need no index pages. So
	// data alone can use up the whole limit.
	auto [written, err] = fill(fd, 4096);
	EXPECT_EQ(written, 16 * 4096);
	EXPECT_EQ(err, ENOSPC);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 0u);

	// a second file gets nothing; the blocks come back with the first file's data
	int fd2 = open(path("b").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd2, 0);
	errno = 0;
	EXPECT_EQ(write(fd2, "y", 1), -1);
	EXPECT_EQ(errno, ENOSPC);
	// Cutting the file to 4096 bytes keeps one page and frees 15, which makes room for the
	// one-byte write to the second file below.
	EXPECT_EQ(ftruncate(fd, 4096), 0);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 15u);
	EXPECT_EQ(write(fd2, "y", 1), 1);
	// Both descriptors are closed before the unlinks, because an unlinked file keeps its blocks as
	// long as it is open.
	close(fd);
	close(fd2);
	EXPECT_EQ(unlink(path("a").c_str()), 0);
	EXPECT_EQ(unlink(path("b").c_str()), 0);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 16u);
}

TEST_F(Tmpfs, PagesPastSixteenAlsoPayForTheirIndexPages)
{
	// 18 blocks: the data page at index 16 needs two vector pages besides itself
	mountWith("size=72k");
	int fd = open(path("sparse").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(pwrite(fd, "z", 1, 16 * 4096), 1);
	struct statfs sf;
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 15u);
	struct stat st;
	ASSERT_EQ(stat(path("sparse").c_str(), &st), 0);
	// One data page and two vector pages, 24 units of 512 bytes. It matches the 18 - 3 = 15 free
	// blocks above.
	EXPECT_EQ(st.st_blocks, 3 * 8);
	// the hole reads as zeros without taking blocks
	char buf[64];
	// Filled with ones first, so that zeros found afterwards must have come from pread.
	memset(buf, 1, sizeof(buf));
	EXPECT_EQ(pread(fd, buf, sizeof(buf), 4096), (ssize_t)sizeof(buf));
	for (char c : buf)
		EXPECT_EQ(c, 0);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 15u);
	// Truncating to zero must return the vector pages along with the data page, or fewer than 18
	// blocks would be free.
	EXPECT_EQ(ftruncate(fd, 0), 0);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_bfree, 18u);
	close(fd);
}

TEST_F(Tmpfs, PunchedHoleGivesBackTheIndexPagesItCoversWhole)
{
	// Index 16 lies in the first entry page (16..1039), index 1040 in the second: with the
	// top directory, three vector pages besides two data pages.
	mountWith("size=1m");
	// 1041 pages make index 1040 the last one, just far enough to need the second entry page.
	constexpr long kPage = 4096, kPages = 1041;
	int fd = open(path("holey").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, kPages * kPage), 0);
	// volatile keeps the compiler from dropping the stores or answering later loads from values it
	// already knows. The accesses must really touch the pages, since the faults are what allocates
	// them.
	auto *p = (volatile char *)mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	ASSERT_NE(p, MAP_FAILED);
	p[16 * kPage] = 1;
	p[1040 * kPage] = 2;
	auto blocks = [&] {
		struct stat st;
		return fstat(fd, &st) == 0 ? st.st_blocks : -1;
	};
	EXPECT_EQ(blocks(), 5 * 8);

	// 1024 pages from index 16 end at index 1039, exactly the range of the first entry page. Index
	// 1040 and its entry page lie outside and must survive, leaving one data page, one entry page
	// and the top directory.
	EXPECT_EQ(madvise((void *)(p + 16 * kPage), 1024 * kPage, MADV_REMOVE), 0) << strerror(errno);
	EXPECT_EQ(blocks(), 3 * 8) << "the data page and the entry page the hole covers go";
	char c = 1;
	EXPECT_EQ(pread(fd, &c, 1, 16 * kPage), 1);
	EXPECT_EQ(c, 0) << "a read() of the hole allocates nothing";
	EXPECT_EQ(p[1040 * kPage], 2);
	// Index 17 was never written before. Its fault adds a data page and an entry page, so the
	// count goes from 3 back to 5.
	p[17 * kPage] = 3;
	EXPECT_EQ(blocks(), 5 * 8) << "writing into the hole builds its entry page again";
	EXPECT_EQ(p[17 * kPage], 3);

	munmap((void *)p, kPages * kPage);
	close(fd);
}

TEST_F(Tmpfs, TenMegabyteFileCopiesAndComparesEqual)
{
	mountWith("");
	constexpr size_t kSize = 10 << 20;
	std::vector<unsigned char> data(kSize);
	for (size_t i = 0; i < kSize; i++)
		data[i] = (unsigned char)(i * 7 + (i >> 12));

	int fd = open(path("src").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	for (size_t off = 0; off < kSize;) {
		ssize_t w = write(fd, data.data() + off, std::min<size_t>(65536, kSize - off));
		ASSERT_GT(w, 0) << strerror(errno);
		off += (size_t)w;
	}
	close(fd);

	int in = open(path("src").c_str(), O_RDONLY);
	int out = open(path("dst").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
	ASSERT_GE(in, 0);
	ASSERT_GE(out, 0);
	// Reads and writes therefore start in the middle of pages and cross page borders; the last
	// round carries only 5760 bytes.
	std::vector<char> buf(40000);  // not a multiple of the page size
	for (;;) {
		ssize_t r = read(in, buf.data(), buf.size());
		ASSERT_GE(r, 0);
		if (r == 0)
			break;
		ASSERT_EQ(write(out, buf.data(), (size_t)r), r);
	}
	close(in);
	close(out);

	struct stat st;
	ASSERT_EQ(stat(path("dst").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, (off_t)kSize);
	// data plus the top directory and three entry pages of the vector
	EXPECT_EQ(st.st_blocks, (blkcnt_t)(kSize / 512 + 4 * 8));

	std::vector<unsigned char> back(kSize);
	int fd2 = open(path("dst").c_str(), O_RDONLY);
	ASSERT_GE(fd2, 0);
	size_t got = 0;
	while (got < kSize) {
		ssize_t r = read(fd2, back.data() + got, kSize - got);
		ASSERT_GT(r, 0);
		got += (size_t)r;
	}
	close(fd2);
	EXPECT_TRUE(back == data);
	EXPECT_EQ(unlink(path("src").c_str()), 0);
	EXPECT_EQ(unlink(path("dst").c_str()), 0);
}

TEST(TmpfsShared, SharedAnonymousMemoryIsSharedAcrossFork)
{
	constexpr size_t kLen = 3 * 4096;
	auto *p = static_cast<volatile unsigned char *>(
		mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE((void *)p, MAP_FAILED) << strerror(errno);
	EXPECT_EQ(p[0], 0);
	EXPECT_EQ(p[kLen - 1], 0);
	// Written before the fork so that the child can check that it sees the parent's data.
	p[10] = 1;
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		bool saw_parent = p[10] == 1;
		p[0] = 42;
		// Byte 5000 lies in the middle page, which the parent has not touched. A page first used
		// in the child must still turn up in the parent.
		p[5000] = 43;
		p[kLen - 1] = 44;
		// The result travels as the exit status, because a failure recorded by gtest in the child
		// would not reach the parent. _exit also skips the exit handlers and the flushing of
		// buffers copied from the parent.
		_exit(saw_parent ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(p[0], 42);
	EXPECT_EQ(p[5000], 43);
	EXPECT_EQ(p[kLen - 1], 44);
	EXPECT_EQ(munmap((void *)p, kLen), 0);
}

TEST_F(Tmpfs, SharedFileMappingSeesWritesBothWays)
{
	mountWith("size=1m");
	int fd = open(path("m").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	// The size has to be set before the mapping is used: touching a page wholly beyond the end of
	// the file raises SIGBUS.
	ASSERT_EQ(ftruncate(fd, 8192), 0);
	auto *p = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
	ASSERT_NE((void *)p, MAP_FAILED);
	strcpy(p + 4096, "through the mapping");
	char buf[32] = {};
	EXPECT_EQ(pread(fd, buf, 19, 4096), 19);
	EXPECT_STREQ(buf, "through the mapping");
	EXPECT_EQ(pwrite(fd, "by write", 8, 0), 8);
	EXPECT_EQ(memcmp(p, "by write", 8), 0);
	EXPECT_EQ(munmap(p, 8192), 0);
	close(fd);
}

TEST_F(Tmpfs, SplicePassesTheFilesOwnPagesAndWritesThroughThePageCache)
{
	mountWith("size=1m");
	int fd = open(path("s").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	// Three full pages and a tail of 100 bytes, 12388 in all, so the last pipe buffer is a partial
	// page.
	std::vector<char> data(3 * 4096 + 100);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)('a' + i % 26);
	ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
	int p[2], q[2];
	ASSERT_EQ(pipe(p), 0);
	ASSERT_EQ(pipe(q), 0);

	// The pipe holds the file's pages, not a copy: a write after the splice shows in it.
	loff_t off = 0;
	// The explicit offset is needed because the write above left the descriptor's own position at
	// the end of the file. More is asked for than the file holds, so the result stops at its end.
	ASSERT_EQ(splice(fd, &off, p[1], nullptr, 16 * 4096, 0), (ssize_t)data.size()) << strerror(errno);
	EXPECT_EQ(off, (loff_t)data.size());
	ASSERT_EQ(pwrite(fd, "SPLICED", 7, 4096), 7);
	// tee copies nothing out of the first pipe and does not consume it, so it has to run before
	// the read that empties that pipe.
	ASSERT_EQ(tee(p[0], q[1], data.size(), 0), (ssize_t)data.size());
	std::vector<char> got(data.size());
	ASSERT_EQ(read(p[0], got.data(), got.size()), (ssize_t)got.size());
	// The expected bytes get the same change as the file, since the pipe must show the later
	// write.
	memcpy(data.data() + 4096, "SPLICED", 7);
	EXPECT_EQ(got, data);

	// Back into a second file at an offset; the duplicate carries the same bytes.
	int out = open(path("t").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(out, 0);
	// Offset 100 shifts the data against the page borders, so the pipe's pages cannot line up with
	// those of the target. The file ends up 12488 bytes long.
	loff_t woff = 100;
	EXPECT_EQ(splice(q[0], nullptr, out, &woff, data.size(), 0), (ssize_t)data.size()) << strerror(errno);
	EXPECT_EQ(woff, (loff_t)(100 + data.size()));
	std::vector<char> copy(data.size());
	ASSERT_EQ(pread(out, copy.data(), copy.size(), 100), (ssize_t)copy.size());
	EXPECT_EQ(copy, data);
	struct stat st;
	ASSERT_EQ(fstat(out, &st), 0);
	EXPECT_EQ(st.st_size, (off_t)(100 + data.size()));
	for (int f : {p[0], p[1], q[0], q[1], fd, out})
		close(f);
}

TEST_F(Tmpfs, MountOptions)
{
	struct Case {
		const char *options;
		int error;  // 0: mounts
	};
	const Case cases[] = {
		{"size=1023", 0},      {"size=10%", 0},        {"nr_inodes=1k,mode=0700", 0},
		{"size=12q", EINVAL},  {"bogus=1", EINVAL},    {"size", EINVAL},
		{"mpol=default", EINVAL}, {"uid=0x10,gid=010", 0},
	};
	mkdir(dir.c_str(), 0755);
	for (const Case &c : cases) {
		errno = 0;
		int r = mount("none", dir.c_str(), "tmpfs", 0, c.options);
		if (c.error) {
			EXPECT_EQ(r, -1) << c.options;
			EXPECT_EQ(errno, c.error) << c.options;
		} else {
			EXPECT_EQ(r, 0) << c.options << ": " << strerror(errno);
			// Each successful mount is undone at once, so that mounts do not stack up on the
			// directory and leave some behind for TearDown, which unmounts once.
			if (r == 0) {
				EXPECT_EQ(umount(dir.c_str()), 0);
			}
		}
	}

	// The numbers follow C prefixes: 0x10 is 16 and 010 is octal 8, as the owner checks below
	// expect.
	mountWith("size=1023,mode=0710,uid=0x10,gid=010");
	struct statfs sf;
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_blocks, 1u);  // bytes round up to a page
	struct stat st;
	ASSERT_EQ(stat(dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode, (mode_t)(S_IFDIR | 0710));
	EXPECT_EQ(st.st_uid, 16u);
	EXPECT_EQ(st.st_gid, 8u);
}

TEST_F(Tmpfs, InodeLimitAndRemount)
{
	mountWith("nr_inodes=3,size=64k");  // the root takes one
	int a = open(path("a").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(a, 0);
	ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
	errno = 0;
	EXPECT_EQ(open(path("c").c_str(), O_CREAT | O_RDWR, 0644), -1);
	EXPECT_EQ(errno, ENOSPC);
	errno = 0;
	EXPECT_EQ(link(path("a").c_str(), path("hard").c_str()), -1);  // a link takes an inode too
	EXPECT_EQ(errno, ENOSPC);
	struct statfs sf;
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_files, 3u);
	EXPECT_EQ(sf.f_ffree, 0u);

	// Ten bytes take one block, which must still be counted after the remount: 128k is 32 blocks,
	// so 31 stay free.
	ASSERT_EQ(write(a, "0123456789", 10), 10);
	errno = 0;
	// Three inodes are in use, so a limit of two is refused. The later limit of 10 leaves 7 free.
	EXPECT_EQ(mount("none", dir.c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=2"), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(mount("none", dir.c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=10,size=128k"), 0) << strerror(errno);
	ASSERT_EQ(statfs(dir.c_str(), &sf), 0);
	EXPECT_EQ(sf.f_files, 10u);
	EXPECT_EQ(sf.f_ffree, 7u);
	EXPECT_EQ(sf.f_blocks, 32u);
	EXPECT_EQ(sf.f_bfree, 31u);
	close(a);
	EXPECT_EQ(unlink(path("a").c_str()), 0);
	EXPECT_EQ(rmdir(path("d").c_str()), 0);
}

TEST_F(Tmpfs, DirectoriesCountEntriesAndRefuseRemovalWhileFull)
{
	mountWith("");
	struct stat st;
	ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
	ASSERT_EQ(stat(path("d").c_str(), &st), 0);
	// An entry counts 20 bytes, with "." and ".." included: an empty directory has 40, and one
	// holding sub has 60.
	EXPECT_EQ(st.st_size, 40);
	EXPECT_EQ(st.st_nlink, 2u);
	ASSERT_EQ(mkdir(path("d/sub").c_str(), 0755), 0);
	ASSERT_EQ(stat(path("d").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 60);
	EXPECT_EQ(st.st_nlink, 3u);
	errno = 0;
	EXPECT_EQ(rmdir(path("d").c_str()), -1);
	EXPECT_EQ(errno, ENOTEMPTY);

	ASSERT_EQ(mkdir(path("e").c_str(), 0755), 0);
	// sub takes the place of the old e, so d loses a subdirectory and its link while the root
	// still holds two directories.
	ASSERT_EQ(rename(path("d/sub").c_str(), path("e").c_str()), 0);  // over an empty directory
	ASSERT_EQ(stat(path("d").c_str(), &st), 0);
	EXPECT_EQ(st.st_nlink, 2u);
	EXPECT_EQ(st.st_size, 40);
	ASSERT_EQ(stat(dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_nlink, 4u);  // ".", "..", d and e
	EXPECT_EQ(rmdir(path("e").c_str()), 0);
	EXPECT_EQ(rmdir(path("d").c_str()), 0);
}

TEST_F(Tmpfs, SymbolicLinksInlineAndInAPage)
{
	mountWith("");
	// 4095 is the longest target that fits a 4096-byte page with its terminator; 4096 characters
	// are refused below.
	for (size_t len : {1u, 99u, 100u, 4095u}) {
		std::string target(len, 't');
		target[0] = '/';
		std::string name = path(("l" + std::to_string(len)).c_str());
		ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << len;
		// Larger than any target, because readlink cuts silently at the buffer size and adds no
		// terminator. The string is therefore built from the returned length.
		std::vector<char> buf(5000);
		ssize_t n = readlink(name.c_str(), buf.data(), buf.size());
		ASSERT_EQ(n, (ssize_t)len);
		EXPECT_EQ(std::string(buf.data(), (size_t)n), target);
		struct stat st;
		ASSERT_EQ(lstat(name.c_str(), &st), 0);
		EXPECT_EQ(st.st_size, (off_t)len);
		EXPECT_EQ(unlink(name.c_str()), 0);
	}
	std::string too_long(4096, 'u');
	errno = 0;
	EXPECT_EQ(symlink(too_long.c_str(), path("long").c_str()), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);

	// following a link into the file system
	int fd = open(path("f").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "abc", 3), 3);
	close(fd);
	// Every "/." stays in the same directory, so the path grows to 133 characters and still names
	// f. This follows a link longer than the 99 and 100 tried above.
	std::string far = dir;
	for (int i = 0; i < 60; i++)
		far += "/.";
	far += "/f";
	ASSERT_EQ(symlink(far.c_str(), path("to_f").c_str()), 0);
	fd = open(path("to_f").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0) << strerror(errno);
	char buf[4] = {};
	EXPECT_EQ(read(fd, buf, 3), 3);
	EXPECT_STREQ(buf, "abc");
	close(fd);
}

TEST_F(Tmpfs, TruncateKeepsThePartialPageAndZeroesBeyond)
{
	mountWith("");
	int fd = open(path("t").c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	std::vector<char> buf(3 * 4096, 'q');
	ASSERT_EQ(write(fd, buf.data(), buf.size()), (ssize_t)buf.size());
	// 5000 is 904 bytes into the second page. That page is kept, so its tail must be cleared, or
	// growing the file again would bring back the old 'q' bytes from 5000 to 8191.
	ASSERT_EQ(ftruncate(fd, 5000), 0);
	ASSERT_EQ(ftruncate(fd, 3 * 4096), 0);
	std::vector<char> back(3 * 4096);
	ASSERT_EQ(pread(fd, back.data(), back.size(), 0), (ssize_t)back.size());
	for (size_t i = 0; i < back.size(); i++)
		ASSERT_EQ(back[i], i < 5000 ? 'q' : 0) << i;
	close(fd);
}

// Builds the attribute value byte by byte in little-endian order: a 4-byte version, then 8 bytes
// per entry with tag and permissions in 16 bits each and the id in 32. Five entries give 4 + 5 * 8
// = 44 bytes.
std::vector<unsigned char> acl_bytes(std::initializer_list<std::array<unsigned, 3>> entries, unsigned version = 2)
{
	std::vector<unsigned char> v;
	auto put16 = [&](unsigned x) { v.push_back(x & 0xff); v.push_back((x >> 8) & 0xff); };
	auto put32 = [&](unsigned x) { put16(x & 0xffff); put16(x >> 16); };
	put32(version);
	for (auto &e : entries) {
		put16(e[0]);
		put16(e[1]);
		put32(e[2]);
	}
	return v;
}

TEST_F(Tmpfs, AccessControlListsThroughExtendedAttributes)
{
	mountWith("");
	std::string f = path("acl");
	int fd = open(f.c_str(), O_CREAT | O_RDWR, 0600);
	ASSERT_GE(fd, 0);
	close(fd);
	// Fills the id field of entries that name no particular user or group.
	constexpr unsigned kUndef = 0xffffffff;

	// a list the mode bits express changes the mode and stores nothing
	auto plain = acl_bytes({{0x01, 7, kUndef}, {0x04, 5, kUndef}, {0x20, 1, kUndef}});
	ASSERT_EQ(setxattr(f.c_str(), "system.posix_acl_access", plain.data(), plain.size(), 0), 0)
		<< strerror(errno);
	struct stat st;
	ASSERT_EQ(stat(f.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751u);
	errno = 0;
	EXPECT_EQ(getxattr(f.c_str(), "system.posix_acl_access", nullptr, 0), -1);
	EXPECT_EQ(errno, ENODATA);

	// a named user with a mask is kept and listed
	auto named = acl_bytes({{0x01, 6, kUndef}, {0x02, 7, 1000}, {0x04, 4, kUndef}, {0x10, 4, kUndef},
				{0x20, 0, kUndef}});
	ASSERT_EQ(setxattr(f.c_str(), "system.posix_acl_access", named.data(), named.size(), 0), 0);
	std::vector<unsigned char> got(256);
	ssize_t n = getxattr(f.c_str(), "system.posix_acl_access", got.data(), got.size());
	ASSERT_EQ(n, (ssize_t)named.size());
	got.resize((size_t)n);
	EXPECT_TRUE(got == named);
	ASSERT_EQ(stat(f.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);  // group bits show the mask

	char list[128];
	ssize_t len = listxattr(f.c_str(), nullptr, 0);
	// Names are listed with their terminating zero, which sizeof counts too. A buffer one byte
	// shorter must give ERANGE, not a cut name.
	EXPECT_EQ(len, (ssize_t)sizeof("system.posix_acl_access"));
	errno = 0;
	EXPECT_EQ(listxattr(f.c_str(), list, (size_t)len - 1), -1);
	EXPECT_EQ(errno, ERANGE);
	EXPECT_EQ(listxattr(f.c_str(), list, sizeof(list)), len);
	EXPECT_STREQ(list, "system.posix_acl_access");

	// chmod goes through the list's mask
	ASSERT_EQ(chmod(f.c_str(), 0600), 0);
	n = getxattr(f.c_str(), "system.posix_acl_access", got.data(), 256);
	ASSERT_EQ(n, (ssize_t)named.size());
	// Skips the 4-byte version, three entries of 8 bytes and the mask entry's 2-byte tag, which
	// gives byte 30, the low byte of its permissions.
	EXPECT_EQ(got[4 + 3 * 8 + 2], 0);  // mask permissions now ---

	struct Bad {
		std::vector<unsigned char> value;
		int error;
	};
	// The first list names a user but has no mask, the second carries version 1, and the third has
	// 12 bytes after the version, not a multiple of the 8-byte entry.
	const Bad bad[] = {
		{acl_bytes({{0x01, 6, kUndef}, {0x02, 7, 1000}, {0x04, 4, kUndef}, {0x20, 0, kUndef}}), EINVAL},
		{acl_bytes({{0x01, 6, kUndef}}, 1), EOPNOTSUPP},
		{std::vector<unsigned char>(4 + 12, 0), EINVAL},
	};
	for (const Bad &b : bad) {
		std::vector<unsigned char> v = b.value;
		// Only the malformed-length value is 16 bytes long. It gets version 2 here, so that its
		// length and not its version is what gets refused.
		if (v.size() == 16)
			v[0] = 2;
		errno = 0;
		EXPECT_EQ(setxattr(f.c_str(), "system.posix_acl_access", v.data(), v.size(), 0), -1);
		EXPECT_EQ(errno, b.error);
	}
	errno = 0;
	EXPECT_EQ(setxattr(f.c_str(), "system.posix_acl_default", plain.data(), plain.size(), 0), -1);
	EXPECT_EQ(errno, EINVAL);  // default lists belong to directories
	EXPECT_EQ(removexattr(f.c_str(), "system.posix_acl_access"), 0);
	EXPECT_EQ(listxattr(f.c_str(), nullptr, 0), 0);
}

TEST_F(Tmpfs, DefaultListIsInheritedAndTheUmaskIsNotApplied)
{
	mountWith("");
	std::string d = path("inherit");
	ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
	constexpr unsigned kUndef = 0xffffffff;
	auto def = acl_bytes({{0x01, 7, kUndef}, {0x02, 5, 1000}, {0x04, 5, kUndef}, {0x10, 5, kUndef},
			      {0x20, 0, kUndef}});
	ASSERT_EQ(setxattr(d.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
	// With this umask a plain create would give 0600. The umask belongs to the whole process, so
	// it is restored right after the open, before an assertion can leave the test.
	mode_t old = umask(077);
	int fd = open((d + "/f").c_str(), O_CREAT | O_RDWR, 0666);
	umask(old);
	ASSERT_GE(fd, 0);
	close(fd);
	struct stat st;
	ASSERT_EQ(stat((d + "/f").c_str(), &st), 0);
	// Owner 7 & 6 = 6, mask 5 & 6 = 4, others 0 & 6 = 0.
	EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mask limited by the requested mode
	EXPECT_GT(getxattr((d + "/f").c_str(), "system.posix_acl_access", nullptr, 0), 0);

	ASSERT_EQ(mkdir((d + "/sub").c_str(), 0777), 0);
	// A new directory takes over the default list itself, so that it passes on to what is created
	// further down.
	EXPECT_EQ(getxattr((d + "/sub").c_str(), "system.posix_acl_default", nullptr, 0), (ssize_t)def.size());
}

TEST_F(Tmpfs, ExtendedAttributeCallArguments)
{
	mountWith("");
	std::string f = path("x");
	int fd = open(f.c_str(), O_CREAT | O_RDWR, 0644);
	ASSERT_GE(fd, 0);
	std::string long_name = "user." + std::string(251, 'n');  // 256 bytes
	std::vector<char> big(65537);
	// The call runs while the arguments are evaluated, so errno is still its own when read here.
	// Since r must be -1, errno need not be cleared between calls.
	auto check = [&](const char *what, long r, int error) {
		EXPECT_EQ(r, -1) << what;
		EXPECT_EQ(errno, error) << what;
	};
	errno = 0;
	// 4 is neither XATTR_CREATE nor XATTR_REPLACE. The same name with valid arguments gives
	// EOPNOTSUPP below, so this shows that flags are checked before the name's prefix.
	check("flags", fsetxattr(fd, "user.a", "v", 1, 4), EINVAL);
	check("long name", fsetxattr(fd, long_name.c_str(), "v", 1, 0), ERANGE);
	check("empty name", fsetxattr(fd, "", "v", 1, 0), ERANGE);
	// One byte over the 65536 allowed for a value.
	check("big value", fsetxattr(fd, "user.a", big.data(), big.size(), 0), E2BIG);
	check("no user attributes", fsetxattr(fd, "user.a", "v", 1, 0), EOPNOTSUPP);
	check("unknown prefix", fgetxattr(fd, "other.a", nullptr, 0), EOPNOTSUPP);
	check("security without suffix", fgetxattr(fd, "security.", nullptr, 0), EINVAL);
	check("bad descriptor", fgetxattr(-1, "user.a", nullptr, 0), EBADF);
	mkfifo(path("fifo").c_str(), 0644);
	// User attributes are allowed on regular files and directories only. That check answers first,
	// with EPERM and not the EOPNOTSUPP the regular file got.
	check("user attribute on a FIFO", setxattr(path("fifo").c_str(), "user.a", "v", 1, 0), EPERM);
	close(fd);
}

}  // namespace
