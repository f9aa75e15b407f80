// ioctl dispatch on ramfs files: the generic commands and their effects on the descriptor
// and the open file, the regular-file commands, the file's own operations, the freeze and
// extent-map requests on a file system without support, and the extent helpers.
#include "../readdir/ramfs_calls_world.h"

#include <quorv/buffer_head.h>
#include <quorv/ioctl.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/smp_lock.h>

namespace {

// Opens a new /f for each test and exposes its open file and inode. Tests replace operation tables
// on these live objects to steer the dispatch, so everything they may replace is saved first and
// put back afterwards.
class IoctlTest : public RamfsCallsTest {
protected:
	void SetUp() override
	{
		RamfsCallsTest::SetUp();
		ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
		fd = (int)sys_open("/f", O_RDWR, 0);
		ASSERT_GE(fd, 0);
		// Borrowed from the descriptor: valid until the sys_close in TearDown.
		filp = file_of(fd);
		in = filp->f_path.dentry->d_inode;
		saved_fops = filp->f_op;
		saved_iop = in->i_op;
		saved_aops = filp->f_mapping->a_ops;
		saved_sop = in->i_sb->s_op;
	}
	void TearDown() override
	{
		// The saved tables go back before sys_close, so that the close runs through the file's
		// real operations and not through a test table that has only one of them.
		filp->f_op = saved_fops;
		in->i_op = saved_iop;
		filp->f_mapping->a_ops = saved_aops;
		in->i_sb->s_op = saved_sop;
		// The size query test turns the inode into a fifo for a moment; this undoes it even if
		// that test stops early.
		in->i_mode = S_IFREG | 0644;
		EXPECT_EQ(sys_close((unsigned)fd), 0);
		RamfsCallsTest::TearDown();
	}
	long ioctl(unsigned cmd, const void *arg) { return sys_ioctl((unsigned)fd, cmd, (unsigned long)arg); }

	int fd = -1;
	file *filp = nullptr;
	inode *in = nullptr;
	const file_operations *saved_fops = nullptr;
	const inode_operations *saved_iop = nullptr;
	const address_space_operations *saved_aops = nullptr;
	const super_operations *saved_sop = nullptr;
};

TEST_F(IoctlTest, NonBlockingAndCloseOnExecChangeTheFileAndDescriptor)
{
	int on = 1, off = 0;
	EXPECT_EQ(ioctl(FIONBIO, &on), 0);
	EXPECT_EQ(sys_fcntl((unsigned)fd, F_GETFL, 0) & O_NONBLOCK, O_NONBLOCK);
	EXPECT_EQ(ioctl(FIONBIO, &off), 0);
	EXPECT_EQ(sys_fcntl((unsigned)fd, F_GETFL, 0) & O_NONBLOCK, 0);
	// 16 serves as a user pointer that cannot be read. The flag was cleared just before, so the
	// next check shows that the failed copy did not set it.
	EXPECT_EQ(ioctl(FIONBIO, reinterpret_cast<int *>(16)), -EFAULT);
	EXPECT_EQ(filp->f_flags & O_NONBLOCK, 0u);

	// Close-on-exec belongs to the descriptor and is read with F_GETFD, whereas FIONBIO changed
	// the open file's flags, read with F_GETFL.
	EXPECT_EQ(ioctl(FIOCLEX, nullptr), 0);
	EXPECT_EQ(sys_fcntl((unsigned)fd, F_GETFD, 0), FD_CLOEXEC);
	EXPECT_EQ(ioctl(FIONCLEX, nullptr), 0);
	EXPECT_EQ(sys_fcntl((unsigned)fd, F_GETFD, 0), 0);
	EXPECT_EQ(sys_ioctl(77, FIOCLEX, 0), -EBADF);
}

int fasync_calls, fasync_result;
// Counts the call and then returns the result the test chose. It leaves FASYNC in f_flags alone,
// so a repeated request still counts as a change.
int test_fasync(int, file *, int) { return fasync_calls++, fasync_result; }

TEST_F(IoctlTest, AsyncNotificationReachesTheDriverOnlyOnAChange)
{
	int on = 1, off = 0;
	static const file_operations without_fasync = {};
	filp->f_op = &without_fasync;
	EXPECT_EQ(ioctl(FIOASYNC, &off), 0);  // already off
	// Turning notification on is a change and needs the fasync operation; turning it off above was
	// none, so the missing operation did not matter.
	EXPECT_EQ(ioctl(FIOASYNC, &on), -ENOTTY);

	static const file_operations with_fasync = {.fasync = test_fasync};
	filp->f_op = &with_fasync;
	fasync_calls = 0;
	// A positive result from the driver counts as success and reaches the caller as 0, while a
	// negative one is passed on.
	struct {
		int result;
		long want;
	} cases[] = {{1, 0}, {0, 0}, {-ENOMEM, -ENOMEM}};
	for (auto &c : cases) {
		fasync_result = c.result;
		EXPECT_EQ(ioctl(FIOASYNC, &on), c.want);
	}
	EXPECT_EQ(fasync_calls, 3);
	// With the flag set by hand, "on" is no longer a change and the count stays at 3. "Off" is
	// one, and returns the -ENOMEM left in fasync_result by the last row.
	filp->f_flags |= FASYNC;
	EXPECT_EQ(ioctl(FIOASYNC, &on), 0);
	EXPECT_EQ(fasync_calls, 3);
	EXPECT_EQ(ioctl(FIOASYNC, &off), -ENOMEM);
	filp->f_flags &= ~FASYNC;
}

TEST_F(IoctlTest, SizeQueriesOfTheFileAndItsFileSystem)
{
	// Sets the space the inode accounts for, not its length: 5000 is kept as 9 blocks of 512 plus
	// 392 bytes, and FIOQSIZE must add them up again.
	inode_set_bytes(in, 5000);
	long long qsize = 0;
	EXPECT_EQ(ioctl(FIOQSIZE, &qsize), 0);
	EXPECT_EQ(qsize, 5000);
	// The same inode posing as a fifo is refused, so the answer depends on the file type.
	in->i_mode = S_IFIFO | 0644;
	EXPECT_EQ(ioctl(FIOQSIZE, &qsize), -ENOTTY);
	in->i_mode = S_IFREG | 0644;

	int bsz = 0;
	EXPECT_EQ(ioctl(FIGETBSZ, &bsz), 0);
	EXPECT_EQ(bsz, (int)in->i_sb->s_blocksize);

	// bytes readable: size minus position, negative past the end
	i_size_write(in, 100);
	int avail = 0;
	filp->f_pos = 30;
	EXPECT_EQ(ioctl(FIONREAD, &avail), 0);
	EXPECT_EQ(avail, 70);
	filp->f_pos = 130;
	EXPECT_EQ(ioctl(FIONREAD, &avail), 0);
	EXPECT_EQ(avail, -30);
	EXPECT_EQ(ioctl(FIONREAD, reinterpret_cast<int *>(16)), -EFAULT);
}

long unlocked_result;
bool locked_during_ioctl;
long test_unlocked_ioctl(file *, unsigned, unsigned long) { return unlocked_result; }
// Returns the command itself, which proves that the number arrived unchanged, and notes whether
// the big kernel lock was held during the call.
int test_locked_ioctl(inode *, file *, unsigned cmd, unsigned long)
{
	locked_during_ioctl = kernel_locked();
	return (int)cmd;
}

TEST_F(IoctlTest, UnknownCommandsGoToTheFilesOwnOperations)
{
	EXPECT_EQ(ioctl(0x1234, nullptr), -ENOTTY);  // ramfs has none
	static const file_operations unlocked = {.unlocked_ioctl = test_unlocked_ioctl};
	filp->f_op = &unlocked;
	// -ENOIOCTLCMD is a kernel-internal code, so the caller must see -EINVAL in its place. Other
	// results, such as the 9 below, pass through.
	unlocked_result = -ENOIOCTLCMD;
	EXPECT_EQ(ioctl(0x1234, nullptr), -EINVAL);
	unlocked_result = 9;
	EXPECT_EQ(ioctl(0x1234, nullptr), 9);
	static const file_operations locked = {.ioctl = test_locked_ioctl};
	filp->f_op = &locked;
	locked_during_ioctl = false;
	EXPECT_EQ(ioctl(0x77, nullptr), 0x77);
	EXPECT_TRUE(locked_during_ioctl);
	// The lock is taken around the locked operation only and must be free again on return.
	EXPECT_FALSE(kernel_locked());
	// the generic commands never reach the driver
	int on = 1;
	// f_op is still the locked table, whose operation would have returned the command number; 0
	// shows that it was not called.
	EXPECT_EQ(ioctl(FIONBIO, &on), 0);
	// a directory does not take the regular-file commands: FIONREAD goes to its operations
	int dir = (int)sys_open("/", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_GE(dir, 0);
	int avail;
	EXPECT_EQ(sys_ioctl((unsigned)dir, FIONREAD, (unsigned long)&avail), -ENOTTY);
	EXPECT_EQ(sys_close((unsigned)dir), 0);
}

// The result differs from the input for any block, so the test can see that the mapping took
// place: block 4 gives 43.
unsigned long test_bmap(address_space *, unsigned long block) { return block * 10 + 3; }

TEST_F(IoctlTest, BlockMapNeedsTheOperationAndRawIo)
{
	int block = 4;
	// The missing operation is reported as -EINVAL; once it exists, the missing privilege shows up
	// as -EPERM.
	EXPECT_EQ(ioctl(FIBMAP, &block), -EINVAL);
	static const address_space_operations with_bmap = {.bmap = test_bmap};
	filp->f_mapping->a_ops = &with_bmap;
	host_set_capable(false);
	EXPECT_EQ(ioctl(FIBMAP, &block), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(ioctl(FIBMAP, &block), 0);
	// The same int carries the block number in and the disk block out. The refused call left it at
	// 4, or the result would not be 43.
	EXPECT_EQ(block, 43);
}

int test_freeze_fs(super_block *) { return 0; }

TEST_F(IoctlTest, FreezeAndThawWithoutABlockDevice)
{
	host_set_capable(false);
	// Privilege is checked before support: the same freeze request yields -EOPNOTSUPP once the
	// capability is back.
	EXPECT_EQ(ioctl(FIFREEZE, nullptr), -EPERM);
	EXPECT_EQ(ioctl(FITHAW, nullptr), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(ioctl(FIFREEZE, nullptr), -EOPNOTSUPP);  // ramfs cannot freeze
	// Static, because the superblock points to it until TearDown, after this function has
	// returned. It is a copy of the real table with the freeze operation added, so the other
	// operations keep working.
	static super_operations freezable;
	freezable = *saved_sop;
	freezable.freeze_fs = test_freeze_fs;
	in->i_sb->s_op = &freezable;
	EXPECT_EQ(ioctl(FIFREEZE, nullptr), -EINVAL);  // and has no block device
	EXPECT_EQ(ioctl(FITHAW, nullptr), -EINVAL);
}

// What the last fallocate call received. Requests here ask for 4096 bytes, so a len of 0 means
// that no call was made.
struct {
	int mode;
	loff_t offset, len;
} last_fallocate;
long record_fallocate(inode *, int mode, loff_t offset, loff_t len)
{
	last_fallocate = {mode, offset, len};
	return 0;
}

TEST_F(IoctlTest, PreallocationTakesTheStartFromTheChosenOrigin)
{
	static inode_operations preallocating;
	preallocating = *saved_iop;
	preallocating.fallocate = record_fallocate;
	in->i_op = &preallocating;
	i_size_write(in, 1000);
	filp->f_pos = 100;
	// l_start counts from the file's start (0), its position of 100 (1) or its size of 1000 (2):
	// 100 + 10 is 110 and 1000 - 10 is 990. 100 - 200 is negative and origin 3 does not exist, so
	// both are refused before the file system is called.
	struct {
		short whence;
		long long start;
		long want;
		long long passed_start;
	} cases[] = {{0, 10, 0, 10}, {1, 10, 0, 110}, {2, -10, 0, 990}, {1, -200, -EINVAL, 0}, {3, 10, -EINVAL, 0}};
	for (auto &c : cases) {
		// Cleared for each row, so that values from an earlier row cannot pass for this one's.
		last_fallocate = {};
		space_resv sr{};
		sr.l_whence = c.whence;
		sr.l_start = c.start;
		sr.l_len = 4096;
		EXPECT_EQ(ioctl(FS_IOC_RESVSP64, &sr), c.want) << c.whence << " " << c.start;
		if (c.want == 0) {
			// The reservation must not change the file's size, hence the keep-size mode.
			EXPECT_EQ(last_fallocate.mode, FALLOC_FL_KEEP_SIZE);
			EXPECT_EQ(last_fallocate.offset, c.passed_start);
			EXPECT_EQ(last_fallocate.len, 4096);
		} else {
			EXPECT_EQ(last_fallocate.len, 0);
		}
	}
	EXPECT_EQ(ioctl(FS_IOC_RESVSP, reinterpret_cast<void *>(16)), -EFAULT);
}

// A file of three extents; the last carries the last flag.
u64 asked_len;
int three_extents(inode *, fiemap_extent_info *fi, u64, u64 len)
{
	// Stored before the flag check, because the row with the unsupported flag also compares it.
	asked_len = len;
	// Accepts the sync flag alone. Otherwise it returns -EBADR and leaves just the refused bits in
	// fi_flags, which the request header then shows to the caller.
	int err = fiemap_check_flags(fi, FIEMAP_FLAG_SYNC);
	if (err)
		return err;
	// Each of these flags implies a second one that fiemap_fill_next_extent has to add; the end of
	// the test checks the pairs.
	const u32 flags[3] = {FIEMAP_EXTENT_DELALLOC, FIEMAP_EXTENT_DATA_ENCRYPTED,
			      FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_LAST};
	for (u64 i = 0; i < 3; i++) {
		int r = fiemap_fill_next_extent(fi, i * 4096, 100000 + i * 4096, 4096, flags[i]);
		if (r < 0)
			return r;
		// 1 means stop, not failure: the caller's array is full or the last extent was given. The
		// operation still returns 0.
		if (r == 1)
			break;
	}
	return 0;
}

// A request header with room for four records after it.
struct fiemap_buf {
	// Aligned for the 64-bit fields of the header and records. head and ext refer into this array,
	// so the struct must not be copied.
	alignas(8) unsigned char raw[sizeof(fiemap) + 4 * sizeof(fiemap_extent)];
	fiemap &head = *reinterpret_cast<fiemap *>(raw);
	fiemap_extent *ext = head.fm_extents;
	fiemap_buf() { memset(raw, 0, sizeof(raw)); }
};

TEST_F(IoctlTest, ExtentMapChecksTheRequestAndFillsRecords)
{
	fiemap_buf req;
	req.head.fm_length = 100;
	EXPECT_EQ(ioctl(FS_IOC_FIEMAP, req.raw), -EOPNOTSUPP);  // ramfs maps no extents

	static inode_operations mapped;
	mapped = *saved_iop;
	mapped.fiemap = three_extents;
	in->i_op = &mapped;
	// A small limit, 1048576 bytes, so that the rows can go past it in both start and length.
	in->i_sb->s_maxbytes = 1 << 20;
	// mapped and out_flags are what the header must hold after the call. With a count of 0 the
	// extents are counted, giving 3, but no record is written.
	struct {
		const char *what;
		u64 start, length;
		u32 flags, count;
		long want;
		u32 mapped, out_flags;
	} cases[] = {
		{"empty range", 0, 0, 0, 4, -EINVAL, 0, 0},
		{"beyond the largest size", (1 << 20) + 1, 10, 0, 4, -EFBIG, 0, 0},
		{"too many extents", 0, 10, 0, 76695845, -EINVAL, 0, 0},
		{"attribute map unsupported", 0, 10, FIEMAP_FLAG_XATTR | FIEMAP_FLAG_SYNC, 4, -EBADR, 0, FIEMAP_FLAG_XATTR},
		{"count only", 0, ~0ULL, 0, 0, 0, 3, 0},
		{"length past the largest size", 1000, 1 << 20, 0, 4, 0, 3, 0},
		{"room for two", 0, 10, FIEMAP_FLAG_SYNC, 2, 0, 2, FIEMAP_FLAG_SYNC},
		{"room for all", 0, 10, 0, 4, 0, 3, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		fiemap_buf b;
		// A fill pattern in the records distinguishes those written from those left alone.
		memset(b.raw + sizeof(fiemap), 0xee, sizeof(b.raw) - sizeof(fiemap));
		b.head.fm_start = c.start;
		b.head.fm_length = c.length;
		b.head.fm_flags = c.flags;
		b.head.fm_extent_count = c.count;
		asked_len = 0;
		EXPECT_EQ(ioctl(FS_IOC_FIEMAP, b.raw), c.want);
		// These requests are refused before the inode's operation runs, so there is no length or
		// header to compare. The -EBADR row goes on, as its header is copied back in spite of the
		// error.
		if (c.want == -EINVAL || c.want == -EFBIG)
			continue;
		// a length reaching past the largest size is cut to it
		u64 limit = (1 << 20) - c.start;
		// For start 1000 the limit is 1048576 - 1000 = 1047576, so a length of 1048576 is cut to
		// that.
		EXPECT_EQ(asked_len, c.length > limit ? limit : c.length);
		EXPECT_EQ(b.head.fm_mapped_extents, c.mapped);
		EXPECT_EQ(b.head.fm_flags, c.out_flags);
		if (c.count == 0 || c.want) {
			EXPECT_EQ(b.ext[0].fe_flags, 0xeeeeeeeeU);  // nothing written
		}
		for (u32 i = 0; i < (c.count ? c.mapped : 0); i++) {
			EXPECT_EQ(b.ext[i].fe_logical, i * 4096ULL);
			EXPECT_EQ(b.ext[i].fe_physical, 100000 + i * 4096ULL);
			EXPECT_EQ(b.ext[i].fe_length, 4096u);
			// Reserved fields must come back as zero and not as 0xee, so the whole record has to
			// be written, not just the used fields.
			EXPECT_EQ(b.ext[i].fe_reserved64[0] | b.ext[i].fe_reserved64[1], 0u);
			EXPECT_EQ(b.ext[i].fe_reserved[0] | b.ext[i].fe_reserved[1] | b.ext[i].fe_reserved[2], 0u);
		}
		// Only with all three records present can each flag be checked along with the one it
		// implies. The fourth record must keep its pattern.
		if (c.mapped == 3 && c.count) {
			EXPECT_EQ(b.ext[0].fe_flags, (u32)(FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN));
			EXPECT_EQ(b.ext[1].fe_flags, (u32)(FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_ENCODED));
			EXPECT_EQ(b.ext[2].fe_flags, (u32)(FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_LAST |
							  FIEMAP_EXTENT_NOT_ALIGNED));
			EXPECT_EQ(b.ext[3].fe_flags, 0xeeeeeeeeU);
		}
	}
	EXPECT_EQ(sys_ioctl((unsigned)fd, FS_IOC_FIEMAP, 16), -EFAULT);
}

TEST(FiemapFill, StopsWhenFullAndAFaultLeavesTheCountAlone)
{
	fiemap_extent ext[2] = {};
	fiemap_extent_info fi = {.fi_flags = 0, .fi_extents_mapped = 0, .fi_extents_max = 2, .fi_extents_start = ext};
	// 0 means there is room for more. The call that fills the last slot already returns 1, and a
	// further call returns 1 without storing or counting anything.
	EXPECT_EQ(fiemap_fill_next_extent(&fi, 0, 0, 1, 0), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&fi, 1, 1, 1, 0), 1);  // full
	EXPECT_EQ(fiemap_fill_next_extent(&fi, 2, 2, 1, 0), 1);
	EXPECT_EQ(fi.fi_extents_mapped, 2u);
	fi.fi_extents_start = reinterpret_cast<fiemap_extent *>(16);
	// Back to zero so that the call gets past the full check and tries to write through the bad
	// pointer. The count may grow only after a successful copy.
	fi.fi_extents_mapped = 0;
	EXPECT_EQ(fiemap_fill_next_extent(&fi, 0, 0, 1, 0), -EFAULT);
	EXPECT_EQ(fi.fi_extents_mapped, 0u);
}

// A block-mapped file: each entry is a block's disk block, 0 a hole; get_block reports the
// run of contiguous blocks from the asked one, as much as the buffer's size asks for.
std::vector<sector_t> file_blocks;
// Stands in for a file system's get_block. For blocks 10, 11, 0, 20, 21, asked at block 0 for five
// blocks, the run stops at the zero entry: b_blocknr is 10 and b_size 2 * 4096.
int map_from_table(inode *, sector_t block, buffer_head *bh, int create)
{
	// A query for the map must never ask for blocks to be allocated.
	EXPECT_EQ(create, 0);
	// Past the table or in a hole, the buffer is left unmapped and 0 is returned; a hole is not an
	// error.
	if (block >= file_blocks.size() || !file_blocks[block])
		return 0;
	size_t want = bh->b_size >> 12, n = 1;
	while (n < want && block + n < file_blocks.size() && file_blocks[block + n] == file_blocks[block] + n)
		n++;
	set_buffer_mapped(bh);
	bh->b_blocknr = file_blocks[block];
	bh->b_size = n << 12;
	return 0;
}

TEST(BlockFiemap, RunsBecomeExtentsAndHolesEndThem)
{
	constexpr u32 M = FIEMAP_EXTENT_MERGED, L = FIEMAP_EXTENT_LAST;
	struct ext {
		u64 logical, physical, length;
		u32 flags;
	};
	// The last flag goes on the final run of the file, even if holes follow it, so a run can be
	// reported only once it is known what comes after. It is absent when the request ends or the
	// room runs out before the file's end. A size of 2 * 4096 + 100 still gives an extent of three
	// whole blocks.
	struct {
		const char *what;
		std::vector<sector_t> blocks;
		u64 size, start, len;
		u32 room;
		std::vector<ext> want;
	} cases[] = {
		{"two runs around a hole", {10, 11, 0, 20, 21}, 5 * 4096, 0, ~0ULL, 4,
		 {{0, 10 * 4096, 2 * 4096, M}, {3 * 4096, 20 * 4096, 2 * 4096, M | L}}},
		{"a request ending in a hole keeps the run before it", {10, 11, 0, 20, 21}, 5 * 4096, 0, 2 * 4096 + 1, 4,
		 {{0, 10 * 4096, 2 * 4096, M}}},
		{"a request ending inside a run", {10, 11, 12, 13}, 4 * 4096, 0, 4096, 4, {{0, 10 * 4096, 4096, M}}},
		{"a hole at the end", {10, 0, 20, 0}, 4 * 4096, 0, ~0ULL, 4,
		 {{0, 10 * 4096, 4096, M}, {2 * 4096, 20 * 4096, 4096, M | L}}},
		{"one block then holes to the end", {10, 0, 0}, 3 * 4096, 0, ~0ULL, 4, {{0, 10 * 4096, 4096, M | L}}},
		{"starting past the first run", {10, 11, 0, 20, 21}, 5 * 4096, 3 * 4096, ~0ULL, 4,
		 {{3 * 4096, 20 * 4096, 2 * 4096, M | L}}},
		{"room for one", {10, 0, 20, 0, 30}, 5 * 4096, 0, ~0ULL, 1, {{0, 10 * 4096, 4096, M}}},
		{"a partial last block stays in its run", {10, 11, 12}, 2 * 4096 + 100, 0, ~0ULL, 4,
		 {{0, 10 * 4096, 3 * 4096, M | L}}},
		{"an empty file", {}, 0, 0, ~0ULL, 4, {}},
		{"all holes", {0, 0, 0}, 3 * 4096, 0, ~0ULL, 4, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// get_block has no argument for private data, so the table is handed over in a global set
		// before each call.
		file_blocks = c.blocks;
		inode in{};
		in.i_blkbits = 12;
		in.i_size = (loff_t)c.size;
		// generic_block_fiemap takes this mutex, so a bare inode needs it initialised. The
		// double-underscore variant below leaves locking to its caller, and its inode goes
		// without.
		mutex_init(&in.i_mutex);
		fiemap_extent out[4];
		memset(out, 0xee, sizeof(out));
		fiemap_extent_info fi = {.fi_flags = 0, .fi_extents_mapped = 0, .fi_extents_max = c.room, .fi_extents_start = out};
		EXPECT_EQ(generic_block_fiemap(&in, &fi, c.start, c.len, map_from_table), 0);
		// Stops the test on a mismatch, because the loop below reads as many records as are
		// expected.
		ASSERT_EQ(fi.fi_extents_mapped, c.want.size());
		for (size_t i = 0; i < c.want.size(); i++) {
			EXPECT_EQ(out[i].fe_logical, c.want[i].logical) << i;
			EXPECT_EQ(out[i].fe_physical, c.want[i].physical) << i;
			EXPECT_EQ(out[i].fe_length, c.want[i].length) << i;
			EXPECT_EQ(out[i].fe_flags, c.want[i].flags) << i;
		}
	}
	// Only the sync flag is understood.
	inode in{};
	in.i_blkbits = 12;
	fiemap_extent_info fi = {.fi_flags = FIEMAP_FLAG_XATTR, .fi_extents_mapped = 0, .fi_extents_max = 0, .fi_extents_start = nullptr};
	EXPECT_EQ(__generic_block_fiemap(&in, &fi, 0, 4096, map_from_table), -EBADR);
	// The refused bit stays in fi_flags so that the caller can learn which flag was not supported.
	EXPECT_EQ(fi.fi_flags, (u32)FIEMAP_FLAG_XATTR);
}

}  // namespace
