// Reading, writing and seeking through descriptors on an in-memory test file; segment arrays;
// opening (flags kept and dropped, failures that must not leak) and closing.
#include "../fdtable/file_world.h"
#include "splice_host.h"
#include "vfs_files_host.h"

#include <functional>
#include <string>

#include <quorv/aio.h>
#include <quorv/beancounter.h>
#include <quorv/errno.h>
#include <quorv/percpu.h>
#include <quorv/syscalls.h>

namespace {

// The test file's contents, shared by every opening.
std::string contents;
// These are the results mem_flush and mem_open hand back, so a test can make a close or an open
// fail. SetUp sets both to 0 again.
int flush_result;
int open_result;

ssize_t mem_read(file *f, char *buf, size_t n, loff_t *pos)
{
	if (*pos >= (loff_t)contents.size())
		return 0;
	// The check above keeps this subtraction from wrapping when the position lies beyond the end.
	// Reading 16 bytes at position 6 of 11 gives 5.
	size_t k = std::min(n, contents.size() - (size_t)*pos);
	memcpy(buf, contents.data() + *pos, k);
	*pos += (loff_t)k;
	return (ssize_t)k;
}

ssize_t mem_write(file *f, const char *buf, size_t n, loff_t *pos)
{
	// A write beyond the end grows the string first, and resize fills the gap with zero bytes. A
	// write inside the contents never shortens them.
	if (contents.size() < (size_t)*pos + n)
		contents.resize((size_t)*pos + n);
	memcpy(&contents[(size_t)*pos], buf, n);
	*pos += (loff_t)n;
	// The inode size has to follow the string, because seeks relative to the end use it and not
	// the string.
	f->f_path.dentry->d_inode->i_size = (loff_t)contents.size();
	return (ssize_t)n;
}

int mem_flush(file *, files_struct *) { return flush_result; }
int mem_open(inode *, file *) { return open_result; }
// nonseekable_open takes the seek and positional modes away from the opened file, which is what
// makes lseek, pread64 and pwrite64 fail with -ESPIPE.
int pipe_like_open(inode *i, file *f) { return nonseekable_open(i, f); }

const file_operations mem_fops = {
	.read = mem_read, .write = mem_write, .open = mem_open, .flush = mem_flush,
};
const file_operations pipe_fops = {.read = mem_read, .write = mem_write, .open = pipe_like_open};
ssize_t mem_sendpage(file *, page *, int, size_t, loff_t *, int) { return 0; }
// What matters to sendfile is that the operation exists: an output without sendpage is refused
// with -EINVAL.
const file_operations socket_like_fops = {.read = mem_read, .write = mem_write, .sendpage = mem_sendpage};

// A file served only by asynchronous operations: what the synchronous wrappers handed it.
struct {
	unsigned long segs;
	size_t left, nbytes;
	bool sync;
} seen;
int retries;  // answers a kicked retry this many times before doing the work

// Serves both directions and records in seen how the request arrived. Segments are handled in
// order, and the first one that comes up short ends the request, so the result is the number of
// bytes moved up to there.
ssize_t mem_aio(kiocb *k, const iovec *iov, unsigned long n, loff_t pos, bool write)
{
	seen = {n, k->ki_left, k->ki_nbytes, is_sync_kiocb(k)};
	if (retries) {
		retries--;
		// The kicked bit tells the synchronous wrapper to call again at once. Without it the
		// wrapper would go to sleep waiting for a wakeup that nobody sends.
		set_bit(KIF_KICKED, &k->ki_flags);
		return -EIOCBRETRY;
	}
	ssize_t done = 0;
	for (unsigned long i = 0; i < n; i++) {
		// The helpers advance the position they are given, so each segment gets a copy computed
		// from the bytes done so far. The request's own position is set once, after the loop.
		loff_t p = pos + done;
		char *buf = static_cast<char *>(iov[i].iov_base);
		ssize_t k2 = write ? mem_write(k->ki_filp, buf, iov[i].iov_len, &p)
				   : mem_read(k->ki_filp, buf, iov[i].iov_len, &p);
		done += k2;
		if ((size_t)k2 < iov[i].iov_len)
			break;
	}
	k->ki_pos = pos + done;
	return done;
}
ssize_t mem_aio_read(kiocb *k, const iovec *iov, unsigned long n, loff_t pos) { return mem_aio(k, iov, n, pos, false); }
ssize_t mem_aio_write(kiocb *k, const iovec *iov, unsigned long n, loff_t pos) { return mem_aio(k, iov, n, pos, true); }
const file_operations aio_fops = {.aio_read = mem_aio_read, .aio_write = mem_aio_write};

class ReadWriteTest : public FileTest {
public:
	// Public because open_test_file, a plain function outside the class, has to reach the
	// protected test file.
	file *open_x(int flags) { return open_file(d, flags); }

protected:
	void SetUp() override
	{
		FileTest::SetUp();
		// The contents are global and would otherwise carry over from the test before.
		contents.clear();
		flush_result = 0;
		open_result = 0;
		d = make_file(&mem_fops);
	}
	dentry *d = nullptr;
};

TEST_F(ReadWriteTest, WriteSeekReadThroughDescriptors)
{
	int fd = open_fd(d, O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sys_write(fd, "hello world", 11), 11);
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 11);
	EXPECT_EQ(sys_lseek(fd, 6, SEEK_SET), 6);
	char buf[16] = {};
	// The position is 6 and the file holds 11 bytes, so only 5 of the 16 asked for arrive. The
	// zeroed buffer ends the string for the comparison.
	EXPECT_EQ(sys_read(fd, buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "world");
	// 11 - 5 = 6. The two refused seeks after it must not move the position, which the later
	// SEEK_CUR relies on when it expects 6.
	EXPECT_EQ(sys_lseek(fd, -5, SEEK_END), 6);
	EXPECT_EQ(sys_lseek(fd, -7, SEEK_SET), -EINVAL);
	EXPECT_EQ(sys_lseek(fd, 0, 3), -EINVAL);

	// Positional calls leave the position alone and refuse negative offsets.
	memset(buf, 0, sizeof(buf));
	EXPECT_EQ(sys_pread64(fd, buf, 5, 0), 5);
	EXPECT_STREQ(buf, "hello");
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 6);
	EXPECT_EQ(sys_pread64(fd, buf, 5, -1), -EINVAL);
	EXPECT_EQ(sys_pwrite64(fd, "J", 1, 0), 1);
	EXPECT_EQ(contents, "Jello world");

	// Address 16 is used throughout these tests as a user pointer that cannot be accessed, and 99
	// as a descriptor that is not open.
	EXPECT_EQ(sys_read(fd, reinterpret_cast<char *>(16), 4), -EFAULT);
	EXPECT_EQ(sys_read(99, buf, 1), -EBADF);
}

TEST_F(ReadWriteTest, AccessModeDecidesWhatIsAllowed)
{
	int ro = open_fd(d, O_RDONLY);
	int wo = open_fd(d, O_WRONLY);
	char buf[4];
	EXPECT_EQ(sys_write(ro, "x", 1), -EBADF);
	EXPECT_EQ(sys_read(wo, buf, 1), -EBADF);
	EXPECT_EQ(d->d_inode->i_writecount.counter, 1) << "only the writer holds write access";
	EXPECT_EQ(sys_close(wo), 0);
	EXPECT_EQ(d->d_inode->i_writecount.counter, 0);
	EXPECT_EQ(sys_close(ro), 0);
}

TEST_F(ReadWriteTest, SendfileChecksBothEndsAndBoundsThe32BitOffset)
{
	int in = open_fd(d, O_RDONLY);
	int wo = open_fd(d, O_WRONLY);
	int plain_out = open_fd(d, O_RDWR);
	int out = open_fd(make_file(&socket_like_fops, "sock"), O_WRONLY);
	int pipe = open_fd(make_file(&pipe_fops, "pipe"), O_RDONLY);
	long off = 0;
	loff_t off64 = 0;

	EXPECT_EQ(sys_sendfile(out, 99, nullptr, 10), -EBADF);
	EXPECT_EQ(sys_sendfile(out, wo, nullptr, 10), -EBADF) << "the input must be readable";
	EXPECT_EQ(sys_sendfile(out, pipe, &off, 10), -ESPIPE) << "an offset needs positional reads";
	EXPECT_EQ(sys_sendfile(in, in, nullptr, 10), -EBADF) << "the output must be writable";
	EXPECT_EQ(sys_sendfile(plain_out, in, nullptr, 10), -EINVAL) << "the output needs sendpage";
	EXPECT_EQ(host_spliced_len(), 0u);

	// The 32-bit limit is 0x7fffffff, and 0x7fffffff - 0x7ffffff0 = 15, so 15 of the 100 bytes go
	// through. The offset then sits on the limit, where not even one more byte fits.
	off = 0x7ffffff0;
	EXPECT_EQ(sys_sendfile(out, in, &off, 100), 15) << "shortened at the 32-bit limit";
	EXPECT_EQ(off, 0x7fffffff);
	EXPECT_EQ(sys_sendfile(out, in, &off, 1), -EOVERFLOW);
	off64 = 0x7ffffff0;
	EXPECT_EQ(sys_sendfile64(out, in, &off64, 100), 100) << "the 64-bit call has no such limit";
	// 0x7ffffff0 + 100 = 0x80000054, which is past the limit of the 32-bit call.
	EXPECT_EQ(off64, 0x80000054);
	EXPECT_EQ(sys_sendfile(out, in, nullptr, 7), 7) << "without an offset the input's position moves";
	EXPECT_EQ(sys_lseek(in, 0, SEEK_CUR), 7);
	EXPECT_EQ(sys_sendfile(out, in, reinterpret_cast<long *>(16), 1), -EFAULT);
}

TEST_F(ReadWriteTest, SegmentArrays)
{
	int fd = open_fd(d, O_RDWR);
	char a[3] = {'a', 'b', 'c'}, b[2] = {'d', 'e'};
	iovec v[2] = {{a, 3}, {b, 2}};
	EXPECT_EQ(sys_writev(fd, v, 2), 5);
	EXPECT_EQ(contents, "abcde");
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_SET), 0);
	char x[2], y[10];
	iovec r[2] = {{x, 2}, {y, 10}};
	EXPECT_EQ(sys_readv(fd, r, 2), 5);
	// The two-byte segment x takes "ab", and the remaining three of the five bytes land at the
	// start of y.
	EXPECT_EQ(std::string(y, 3), "cde");

	// Limits: too many segments, a negative length, a running total that overflows.
	static iovec many[UIO_MAXIOV + 1];
	for (auto &s : many)
		s = {x, 1};
	EXPECT_EQ(sys_readv(fd, many, UIO_MAXIOV + 1), -EINVAL);
	EXPECT_EQ(sys_readv(fd, many, 0), 0);
	// Read as a signed 32-bit length, 0x80000000 is negative.
	iovec big[1] = {{x, 0x80000000u}};
	EXPECT_EQ(sys_readv(fd, big, 1), -EINVAL);
	// A fixed base: a stack address plus 2 GiB may wrap, which is EFAULT before the total is seen.
	iovec sum[2] = {{reinterpret_cast<void *>(0x10000), 0x7fffffffu}, {y, 1}};
	// 0x7fffffff + 1 is one more than a signed 32-bit total can hold, so the call fails before it
	// writes anything. The file still holds "abcde" for the read at the end.
	EXPECT_EQ(sys_writev(fd, sum, 2), -EINVAL);
	iovec bad[1] = {{reinterpret_cast<void *>(16), 4}};
	EXPECT_EQ(sys_readv(fd, bad, 1), -EFAULT);
	EXPECT_EQ(sys_readv(fd, reinterpret_cast<iovec *>(16), 1), -EFAULT);
	// More than the on-stack eight segments.
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_SET), 0);
	// Each segment takes one byte, so five are filled and the sixth gets 0 of 1, which ends the
	// call.
	EXPECT_EQ(sys_readv(fd, many, 9), 5) << "stops after the first short segment";
}

TEST_F(ReadWriteTest, VerifyAreaCapsAndRejects)
{
	file *f = open_file(d, O_RDWR);
	ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	// An oversized count is cut down to MAX_RW_COUNT and not refused, so callers have to go on
	// with the returned value.
	EXPECT_EQ(rw_verify_area(READ, f, &pos, 0x7fffffff), MAX_RW_COUNT);
	EXPECT_EQ(rw_verify_area(READ, f, &pos, 100), 100);
	pos = -1;
	EXPECT_EQ(rw_verify_area(READ, f, &pos, 1), -EINVAL);
	pos = 0x7fffffffffffff00LL;
	// 0x7fffffffffffff00 + 0x1000 goes beyond the largest signed 64-bit offset, so the end of the
	// range would turn negative.
	EXPECT_EQ(rw_verify_area(WRITE, f, &pos, 0x1000), -EINVAL);
	fput(f);
}

TEST_F(ReadWriteTest, SeekKeepsVersionOnNoMoveAndOverflowsLseek)
{
	int fd = open_fd(d, O_RDWR);
	file *f = fcheck_files(current->files, fd);
	// The 7 is a marker: a seek that stays where it is must keep it, while one that really moves
	// resets the version to 0.
	f->f_version = 7;
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 0);
	EXPECT_EQ(f->f_version, 7u);
	EXPECT_EQ(sys_lseek(fd, 0x7fffffff, SEEK_SET), 0x7fffffff);
	EXPECT_EQ(f->f_version, 0u);
	// 3 GiB: lseek cannot report it (the position moved regardless), _llseek can.
	EXPECT_EQ(sys_lseek(fd, 0x40000001, SEEK_CUR), -EOVERFLOW);
	// 0x7fffffff + 0x40000001 = 0xc0000000. The error concerns only the return value, so the new
	// position has already been stored.
	EXPECT_EQ(f->f_pos, 0xc0000000LL);
	loff_t res = 0;
	// The offset arrives as a high and a low half, here 0 and 0xc0000000, and the result goes out
	// through the pointer, so it need not fit the return value.
	EXPECT_EQ(sys_llseek(fd, 0, 0xc0000000u, &res, SEEK_SET), 0);
	EXPECT_EQ(res, 0xc0000000LL);
	EXPECT_EQ(sys_llseek(fd, 0, 0, reinterpret_cast<loff_t *>(16), SEEK_SET), -EFAULT);
}

TEST_F(ReadWriteTest, NonseekableFileRefusesSeeksAndPositionalIo)
{
	dentry *p = make_file(&pipe_fops, "pipe");
	int fd = open_fd(p, O_RDWR);
	char buf[2];
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_SET), -ESPIPE);
	EXPECT_EQ(sys_pread64(fd, buf, 1, 0), -ESPIPE);
	EXPECT_EQ(sys_pwrite64(fd, "x", 1, 0), -ESPIPE);
}

TEST_F(ReadWriteTest, OpenKeepsOnlyLastingFlags)
{
	file *f = open_file(d, O_CREAT | O_TRUNC | O_EXCL | O_NOCTTY | O_WRONLY | O_APPEND);
	ASSERT_FALSE(IS_ERR(f));
	// The creation flags matter only during the open itself. Just the access mode and O_APPEND
	// stay on the file.
	EXPECT_EQ(f->f_flags, (unsigned)(O_WRONLY | O_APPEND));
	EXPECT_EQ(f->f_mode, (fmode_t)(FMODE_WRITE | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE));
	fput(f);
}

TEST_F(ReadWriteTest, FailedOpensLeaveNothingBehind)
{
	// Direct I/O without a direct-I/O operation: the file was built, then released.
	EXPECT_EQ(open_file(d, O_RDWR | O_DIRECT), ERR_PTR(-EINVAL));
	// Without CAP_SYS_RAWIO the in-kernel open drops the flag instead.
	host_set_capable(false);
	file *f = open_file(d, O_RDONLY | O_DIRECT);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_FALSE(f->f_flags & O_DIRECT);
	fput(f);
	host_set_capable(true);
	// The file's own open refuses.
	open_result = -EACCES;
	EXPECT_EQ(open_file(d, O_RDWR), ERR_PTR(-EACCES));
	open_result = 0;
	// Writing denied on the inode.
	d->d_inode->i_writecount.counter = -1;
	// A negative count means that writers are locked out. It has to go back to 0 before the next
	// case, which would otherwise start with the lock still in place.
	EXPECT_EQ(open_file(d, O_WRONLY), ERR_PTR(-ETXTBSY));
	d->d_inode->i_writecount.counter = 0;
	// No mount.
	EXPECT_EQ(dentry_open(d, nullptr, O_RDONLY, current->cred), ERR_PTR(-EINVAL));
	EXPECT_EQ(d->d_inode->i_writecount.counter, 0);
}

// The hook is a plain function and cannot capture the fixture, so the running test leaves its
// address here. It is cleared again at the end, since the fixture does not outlive its test.
ReadWriteTest *opener;

// What the path walk would open for "/x": the test file, with the open flags.
file *open_test_file(const char *name, int flags, int)
{
	if (strcmp(name, "/x") || !opener)
		return static_cast<file *>(ERR_PTR(-ENOENT));
	return opener->open_x(flags);
}

TEST_F(ReadWriteTest, OpenCallReservesAndReleasesDescriptors)
{
	EXPECT_EQ(sys_open("/missing", O_RDONLY, 0), -ENOENT);
	EXPECT_EQ(current->files->next_fd, 0) << "the failed open returned its descriptor";
	EXPECT_EQ(sys_open(reinterpret_cast<const char *>(16), O_RDONLY, 0), -EFAULT);

	opener = this;
	host_set_filp_open(open_test_file);
	long fd = sys_open("/x", O_RDWR | O_CLOEXEC, 0);
	// The earlier failures gave their descriptors back, so the first successful open gets 0 and
	// the creat below gets 1.
	ASSERT_EQ(fd, 0);
	EXPECT_EQ(sys_fcntl(0, F_GETFD, 0), FD_CLOEXEC);
	EXPECT_EQ(sys_fcntl(0, F_GETFL, 0), O_RDWR | O_CLOEXEC);
	EXPECT_EQ(sys_creat("/x", 0644), 1);
	// creat also asks for creation and truncation, but those flags are dropped, which leaves only
	// the write mode.
	EXPECT_EQ(sys_fcntl(1, F_GETFL, 0), O_WRONLY);

	// A flush interrupted after the descriptor is gone cannot be restarted.
	flush_result = -ERESTARTSYS;
	// Restarting the call would close a descriptor number that is already free and may belong to
	// another file by then, so the restart code becomes -EINTR. Other flush errors, such as -EIO,
	// pass through unchanged.
	EXPECT_EQ(sys_close(1), -EINTR);
	EXPECT_EQ(sys_close(1), -EBADF);
	flush_result = -EIO;
	EXPECT_EQ(sys_close(0), -EIO);
	opener = nullptr;
}

TEST_F(ReadWriteTest, SetflChangesOnlyChangeableFlags)
{
	int fd = open_fd(d, O_RDWR);
	// O_TRUNC and O_WRONLY are ignored without an error. The access mode fixed at the open stays
	// O_RDWR.
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK | O_TRUNC | O_WRONLY), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETFL, 0), O_RDWR | O_APPEND | O_NONBLOCK);
	d->d_inode->i_flags |= S_APPEND;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_NONBLOCK), -EPERM) << "append-only cannot lose append";
	d->d_inode->i_flags &= ~S_APPEND;
	EXPECT_EQ(sys_fcntl(fd, F_SETFL, O_DIRECT), -EINVAL);
	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, 65), -EINVAL);
	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, 10), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETSIG, 0), 10);
}

TEST_F(ReadWriteTest, FilesWithOnlyAsynchronousOperationsAreServedThroughRequestBlocks)
{
	int fd = open_fd(make_file(&aio_fops, "aio"), O_RDWR);
	retries = 1;
	EXPECT_EQ(sys_write(fd, "hello", 5), 5);
	EXPECT_EQ(retries, 0) << "the kicked retry was run again";
	EXPECT_TRUE(seen.sync);
	EXPECT_EQ(seen.left, 5u);
	EXPECT_EQ(seen.nbytes, 0u) << "a single buffer sets no segment total";
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 5) << "the request's position was stored back";

	char a[2], b[8];
	iovec v[2] = {{a, 2}, {b, 8}};
	// The last two arguments are the low and high halves of the offset, so the read starts at byte
	// 1. The segments ask for 2 + 8 = 10 bytes, and "ello" supplies 4, two for each.
	EXPECT_EQ(sys_preadv(fd, v, 2, 1, 0), 4);
	EXPECT_EQ(seen.segs, 2u) << "the whole array went in one request";
	EXPECT_EQ(seen.nbytes, 10u);
	EXPECT_EQ(std::string(a, 2) + std::string(b, 2), "ello");
	EXPECT_EQ(sys_lseek(fd, 0, SEEK_CUR), 5);

	iovec w[2] = {{const_cast<char *>("ab"), 2}, {const_cast<char *>("c"), 1}};
	// The positional read left the position at 5, so the three bytes go right behind "hello".
	EXPECT_EQ(sys_writev(fd, w, 2), 3);
	EXPECT_EQ(contents, "helloabc");
	char c[16] = {};
	EXPECT_EQ(sys_pread64(fd, c, sizeof(c), 0), 8);
	EXPECT_STREQ(c, "helloabc");
}

// Deltas of the task's and the caller's beancounter counters over one call.
struct IoCounts {
	// The first four fields come from the task and the last four from the beancounter. In each
	// group two count bytes and two count calls.
	u64 rchar, wchar, syscr, syscw;
	unsigned long ub_read, ub_write;
	u64 ub_rchar, ub_wchar;
	bool operator==(const IoCounts &) const = default;
};

TEST_F(ReadWriteTest, TaskAndBeancounterCountWhatEachCallFamilyMoved)
{
	int rw = open_fd(d, O_RDWR);
	int ro = open_fd(d, O_RDONLY);
	int out = open_fd(make_file(&socket_like_fops, "sock"), O_WRONLY);
	char buf[16];
	iovec two[2] = {{buf, 2}, {buf + 2, 8}};
	iovec ab[1] = {{const_cast<char *>("ab"), 2}};

	user_beancounter ub{};
	ub.ub_percpu = alloc_percpu(ub_percpu_struct);
	ASSERT_NE(ub.ub_percpu, nullptr);
	user_beancounter *saved_ub = current->exec_ub;
	// Swapped in only after the descriptors are open and the allocation has been checked. The old
	// beancounter must be back in place before the per-CPU counters are freed and ub goes out of
	// scope.
	current->exec_ub = &ub;
	auto now = [&] {
		ub_percpu_struct *s = per_cpu_ptr(ub.ub_percpu, smp_processor_id());
		const task_io_accounting &t = current->ioac;
		return IoCounts{t.rchar, t.wchar, t.syscr, t.syscw, s->read, s->write, s->rchar, s->wchar};
	};

	// The rows depend on their order. The first write leaves rw at 5, which is the end of the
	// file, so the later read returns 0 and writev appends. The deltas show that the task counts a
	// read call even when it moves nothing or has no valid descriptor, while a refused write
	// counts nowhere. The beancounter is charged for write, pread64 and writev, but not for preadv
	// or sendfile.
	struct Case {
		const char *what;
		std::function<long()> call;
		long ret;
		IoCounts delta;
	} cases[] = {
		{"write", [&] { return sys_write(rw, "hello", 5); }, 5, {0, 5, 0, 1, 0, 1, 0, 5}},
		{"failed write", [&] { return sys_write(ro, "x", 1); }, -EBADF, {}},
		{"pread64", [&] { return sys_pread64(rw, buf, 3, 0); }, 3, {3, 0, 1, 0, 1, 0, 3, 0}},
		{"read at the end", [&] { return sys_read(rw, buf, 4); }, 0, {0, 0, 1, 0, 0, 0, 0, 0}},
		{"readv of no descriptor", [&] { return sys_readv(99, two, 2); }, -EBADF, {0, 0, 1, 0, 0, 0, 0, 0}},
		{"preadv", [&] { return sys_preadv(rw, two, 2, 0, 0); }, 5, {5, 0, 1, 0, 0, 0, 0, 0}},
		{"pwritev before 0", [&] { return sys_pwritev(rw, ab, 1, ~0UL, ~0UL); }, -EINVAL, {}},
		{"writev", [&] { return sys_writev(rw, ab, 1); }, 2, {0, 2, 0, 1, 0, 1, 0, 2}},
		{"sendfile", [&] { return sys_sendfile(out, ro, nullptr, 4); }, 4, {4, 4, 1, 1, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		// The counters only grow, so each row is judged by the difference between two snapshots
		// taken around its call, and earlier rows do not disturb it.
		IoCounts before = now();
		EXPECT_EQ(c.call(), c.ret) << c.what;
		IoCounts after = now();
		IoCounts delta = {after.rchar - before.rchar, after.wchar - before.wchar, after.syscr - before.syscr,
				  after.syscw - before.syscw, after.ub_read - before.ub_read,
				  after.ub_write - before.ub_write, after.ub_rchar - before.ub_rchar,
				  after.ub_wchar - before.ub_wchar};
		EXPECT_EQ(delta, c.delta) << c.what;
	}
	current->exec_ub = saved_ub;
	free_percpu(ub.ub_percpu);
}

}  // namespace
