// File status on ramfs: the old, new and large-file records and their overflow rules, the
// *at flags and links, the container hook, readlink, and the 512-byte space count.
#include "../readdir/ramfs_calls_world.h"
#include "host_kernel.h"
#include "stat_records.h"

#include <cstddef>

#include <quorv/highuid.h>
#include <quorv/virtinfo.h>

// The container hook's stat event and its argument (quorv/stat.h cannot come here).
#define VIRTINFO_FAUDIT_STAT 0
// stat_hook receives this as a bare void pointer and casts it, so field order and types must match
// what the kernel passes. The dentry tells the hook which file is asked about; the answer goes
// back through err and stat.
struct faudit_stat_arg {
	int err;
	struct vfsmount *mnt;
	struct dentry *dentry;
	struct kstat *stat;
};

namespace {

// The user records as user space reads them, written out afresh from the byte layouts.
struct old_rec {
	// Eight 16-bit fields fill 16 bytes and four 32-bit fields the other 16, so the compiler adds
	// no padding.
	u16 dev, ino, mode, nlink, uid, gid, rdev, pad;
	u32 size, atime, mtime, ctime;
};
static_assert(sizeof(old_rec) == 32);

struct new_rec {
	// Two 32-bit, four 16-bit and twelve 32-bit fields make 8 + 8 + 48 = 64 bytes.
	u32 dev, ino;
	u16 mode, nlink, uid, gid;
	u32 rdev, size, blksize, blocks, atime, atime_nsec, mtime, mtime_nsec, ctime,
		ctime_nsec, unused4, unused5;
};
static_assert(sizeof(new_rec) == 64);

// Packed because size sits at offset 44, which is no multiple of 8: a target that aligns 64-bit
// fields to 8 would move it to 48 and shift all that follows.
struct __attribute__((packed)) rec64 {
	u64 dev;
	u8 pad0[4];
	u32 ino_lo, mode, nlink, uid, gid;
	u64 rdev;
	u8 pad3[4];
	s64 size;
	u32 blksize;
	u64 blocks;
	u32 atime, atime_nsec, mtime, mtime_nsec, ctime, ctime_nsec;
	u64 ino;
};
static_assert(sizeof(rec64) == 96);
static_assert(offsetof(rec64, size) == 44 && offsetof(rec64, blocks) == 56 && offsetof(rec64, ino) == 88);

// These wrappers tie each call to its record type. host_stat_call takes a void pointer, so without
// them a call paired with too small a record would compile and write past its end.
long sys_stat(const char *n, old_rec *b) { return host_stat_call(stat_call::stat, n, b); }
long sys_lstat(const char *n, old_rec *b) { return host_stat_call(stat_call::lstat, n, b); }
long sys_newstat(const char *n, new_rec *b) { return host_stat_call(stat_call::newstat, n, b); }
long sys_newlstat(const char *n, new_rec *b) { return host_stat_call(stat_call::newlstat, n, b); }
long sys_newfstat(int fd, new_rec *b) { return host_stat_call(stat_call::newfstat, nullptr, b, fd); }
long sys_stat64(const char *n, rec64 *b) { return host_stat_call(stat_call::stat64, n, b); }
long sys_lstat64(const char *n, rec64 *b) { return host_stat_call(stat_call::lstat64, n, b); }
long sys_fstat64(int fd, rec64 *b) { return host_stat_call(stat_call::fstat64, nullptr, b, fd); }
long sys_fstatat64(int dfd, const char *n, rec64 *b, int flag)
{
	return host_stat_call(stat_call::fstatat64, n, b, dfd, flag);
}

// The base SetUp has to come first, as mknod and node work in the tree it prepares. Tests then
// alter the inode of /f directly and look at what the calls report.
class StatTest : public RamfsCallsTest {
protected:
	void SetUp() override
	{
		RamfsCallsTest::SetUp();
		ASSERT_EQ(sys_mknod("/f", S_IFREG | 0640, 0), 0);
		f = node("/f");
	}
	inode *f = nullptr;
};

TEST_F(StatTest, EveryRecordReportsTheSameFile)
{
	f->i_uid = 42;
	f->i_gid = 43;
	i_size_write(f, 1234);
	// The 77 nanoseconds show that the sub-second part reaches the records that have a field for
	// it.
	f->i_mtime = {1000000, 77};
	new_rec st;
	rec64 st64;
	old_rec old;
	// The fill makes bytes the call leaves alone visible: the later zero checks on the unused
	// fields and the padding would mean little on memory that happened to be zero.
	memset(&st, 0xee, sizeof(st));
	memset(&st64, 0xee, sizeof(st64));
	ASSERT_EQ(sys_newstat("/f", &st), 0);
	ASSERT_EQ(sys_stat64("/f", &st64), 0);
	ASSERT_EQ(sys_stat("/f", &old), 0);
	u32 dev = f->i_sb->s_dev;
	// The narrow encoding has the major in the high byte and the minor in the low one, so major 3,
	// minor 1 reads as 0x301.
	EXPECT_EQ(st.dev, (MAJOR(dev) << 8) | MINOR(dev));
	EXPECT_EQ(st.ino, f->i_ino);
	EXPECT_EQ(st.mode, S_IFREG | 0640);
	EXPECT_EQ(st.nlink, 1);
	EXPECT_EQ(st.uid, 42);
	EXPECT_EQ(st.gid, 43);
	EXPECT_EQ(st.size, 1234u);
	EXPECT_EQ(st.blksize, 1UL << f->i_blkbits);
	EXPECT_EQ(st.mtime, 1000000u);
	EXPECT_EQ(st.mtime_nsec, 77u);
	EXPECT_EQ(st.unused4, 0u);
	EXPECT_EQ(st.unused5, 0u);

	EXPECT_EQ(st64.ino_lo, f->i_ino);
	EXPECT_EQ(st64.ino, f->i_ino);
	EXPECT_EQ(st64.mode, (unsigned)(S_IFREG | 0640));
	EXPECT_EQ(st64.size, 1234);
	EXPECT_EQ(st64.mtime_nsec, 77u);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&st64);
	// These are the offsets of pad0, right after the 8-byte dev, and of pad3, right after rdev at
	// 32 to 39.
	for (int pad : {8, 9, 10, 11, 40, 41, 42, 43})
		EXPECT_EQ(raw[pad], 0) << "pad byte " << pad;

	EXPECT_EQ(old.ino, f->i_ino);
	EXPECT_EQ(old.mode, S_IFREG | 0640);
	EXPECT_EQ(old.size, 1234u);
	EXPECT_EQ(old.mtime, 1000000u);

	// the descriptor forms see the same file
	int fd = (int)sys_open("/f", O_RDONLY, 0);
	ASSERT_GE(fd, 0);
	rec64 via_fd;
	ASSERT_EQ(sys_fstat64(fd, &via_fd), 0);
	// via_fd starts uninitialised, so comparing whole records also requires the call to write
	// every byte, padding included.
	EXPECT_EQ(memcmp(&via_fd, &st64, sizeof(st64)), 0);
	new_rec nfd;
	ASSERT_EQ(sys_newfstat(fd, &nfd), 0);
	EXPECT_EQ(memcmp(&nfd, &st, sizeof(st)), 0);
	EXPECT_EQ(sys_fstat64(99, &via_fd), -EBADF);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
	EXPECT_EQ(sys_newstat("/missing", &st), -ENOENT);
	// The file exists, so the lookup succeeds and the error comes from copying the record out to
	// an unusable address.
	EXPECT_EQ(sys_newstat("/f", reinterpret_cast<new_rec *>(16)), -EFAULT);
}

// Each case puts one value into the inode that some record cannot hold. 3 GiB would fit 32
// unsigned bits but is above the signed limit of 2147483647, so both narrow records refuse it;
// inode number 70000 is too large for the old 16-bit field alone. The 64-bit record has to report
// every case unchanged.
TEST_F(StatTest, ValuesThatDoNotFitTheNarrowRecordsOverflowOrAreSubstituted)
{
	const u32 wide_rdev = MKDEV(3, 300);
	struct {
		const char *what;
		void (*set)(inode *);
		int old_err, new_err;
	} cases[] = {
		{"size 3 GiB", [](inode *i) { i_size_write(i, 3221225472LL); }, -EOVERFLOW, -EOVERFLOW},
		{"inode number 70000", [](inode *i) { i->i_ino = 70000; }, -EOVERFLOW, 0},
		{"link count 70000", [](inode *i) { i->i_nlink = 70000; }, -EOVERFLOW, -EOVERFLOW},
		{"device minor 300", [](inode *i) { i->i_rdev = MKDEV(3, 300); }, 0, -EOVERFLOW},
		{"user 70000", [](inode *i) { i->i_uid = 70000; }, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Only the five fields the cases touch are copied back from this snapshot. Assigning the
		// whole inode would also rewind its locks, counts and list links.
		inode saved = *f;
		c.set(f);
		old_rec old;
		new_rec st;
		rec64 st64;
		EXPECT_EQ(sys_stat("/f", &old), c.old_err);
		EXPECT_EQ(sys_newstat("/f", &st), c.new_err);
		ASSERT_EQ(sys_stat64("/f", &st64), 0);
		EXPECT_EQ(st64.size, i_size_read(f));
		EXPECT_EQ(st64.ino, f->i_ino);
		EXPECT_EQ(st64.nlink, f->i_nlink);
		EXPECT_EQ(st64.uid, f->i_uid);
		// With 300 = 0x12c the new encoding gives 0x2c + 0x300 + 0x100000 = 0x10032c. The old one
		// gives 0x300 + 0x12c = 0x42c, where the minor has spilled into the major's byte.
		if (f->i_rdev == wide_rdev) {
			// new encoding: minor low byte, major, then the minor's upper bits from bit 20
			EXPECT_EQ(st64.rdev, (300ULL & 0xff) | (3ULL << 8) | ((300ULL & ~0xffULL) << 12));
			EXPECT_EQ(old.rdev, (unsigned short)((3 << 8) + 300));  // unchecked old encoding
		}
		// A 16-bit field would cut 70000 to 4464, another user's number, so the narrow records
		// carry overflowuid and the call still succeeds.
		if (f->i_uid == 70000) {
			EXPECT_EQ(st.uid, (unsigned)overflowuid);
			EXPECT_EQ(old.uid, (unsigned)overflowuid);
			EXPECT_EQ(st64.uid, 70000u);
		}
		f->i_size = saved.i_size;
		f->i_ino = saved.i_ino;
		f->i_nlink = saved.i_nlink;
		f->i_rdev = saved.i_rdev;
		f->i_uid = saved.i_uid;
	}
}

TEST_F(StatTest, OldRecordWarningsStopAfterFive)
{
	old_rec old;
	// Whatever earlier tests used, after six uses the counter is spent.
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(sys_stat("/f", &old), 0);
	std::string log = host_log();
	// The log is empty when earlier tests have already used up the warnings, so the text is
	// checked just when there is some.
	if (!log.empty()) {
		EXPECT_NE(log.find(std::string("VFS: Warning: ") + current->comm +
				   " using old stat() call. Recompile your binary."),
			  std::string::npos)
			<< log;
	}
	// Cleared so that the search below sees nothing but what lstat logs; it shares the spent
	// counter with stat.
	host_log_clear();
	EXPECT_EQ(sys_lstat("/f", &old), 0);
	EXPECT_EQ(host_log().find("old stat() call"), std::string::npos);
}

TEST_F(StatTest, AtFlagsAndLinks)
{
	symlink("/", "ln", "f");
	rec64 st;
	// A flag bit other than AT_SYMLINK_NOFOLLOW is refused, not ignored.
	EXPECT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, 0x200), -EINVAL);
	ASSERT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_TRUE(S_ISLNK(st.mode));
	ASSERT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, 0), 0);
	EXPECT_EQ(st.ino, f->i_ino);
	ASSERT_EQ(sys_lstat64("/ln", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.mode));
	new_rec nst;
	ASSERT_EQ(sys_newlstat("/ln", &nst), 0);
	EXPECT_TRUE(S_ISLNK(nst.mode));
	ASSERT_EQ(sys_newstat("/ln", &nst), 0);
	EXPECT_TRUE(S_ISREG(nst.mode));
	// relative to a directory descriptor
	int dir = (int)sys_open("/", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_GE(dir, 0);
	// The name has no leading slash, so it is resolved from the descriptor's directory.
	ASSERT_EQ(sys_fstatat64(dir, "f", &st, 0), 0);
	EXPECT_EQ(st.ino, f->i_ino);
	EXPECT_EQ(sys_close((unsigned)dir), 0);
}

TEST_F(StatTest, ReadlinkRefusesEmptyBuffersAndNonLinks)
{
	symlink("/", "ln", "target");
	inode *ln = nullptr;
	{
		path p;
		// Without a follow flag the lookup stops at the link itself. The inode pointer outlives
		// path_put because ramfs keeps the dentry pinned while the name exists.
		ASSERT_EQ(kern_path("/ln", 0, &p), 0);
		ln = p.dentry->d_inode;
		path_put(&p);
	}
	const timespec now = current_fs_time(ln->i_sb);
	// Zeroed access times make any update visible, so the two refused calls can be shown to leave
	// them alone before a successful read sets the link's.
	ln->i_atime = {0, 0};
	f->i_atime = {0, 0};
	char buf[16] = {};
	EXPECT_EQ(sys_readlink("/ln", buf, 0), -EINVAL);
	EXPECT_EQ(sys_readlink("/f", buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(ln->i_atime.tv_sec, 0);
	EXPECT_EQ(f->i_atime.tv_sec, 0);
	EXPECT_EQ(sys_readlink("/ln", buf, 3), 3);  // cut to the buffer, no terminator
	EXPECT_EQ(std::string(buf, 3), "tar");
	EXPECT_EQ(ln->i_atime.tv_sec, now.tv_sec);  // reading a link is an access
	EXPECT_EQ(sys_readlinkat(AT_FDCWD, "/ln", buf, sizeof(buf)), 6);
	EXPECT_EQ(sys_readlink("/missing", buf, sizeof(buf)), -ENOENT);
}

// A container manager answering stat for files named "virtual".
int hook_calls;
// For other events and names old_ret is passed on untouched, which lets the file system answer.
int stat_hook(vnotifier_block *, unsigned long event, void *data, int old_ret)
{
	auto *arg = static_cast<faudit_stat_arg *>(data);
	if (event != VIRTINFO_FAUDIT_STAT || strcmp(reinterpret_cast<const char *>(arg->dentry->d_name.name), "virtual"))
		return old_ret;
	hook_calls++;
	memset(arg->stat, 0, sizeof(*arg->stat));
	// The low 32 bits of this number are 1, so a record that merely cut it would look valid; the
	// narrow call must report overflow instead.
	arg->stat->ino = (1ULL << 32) + 1;
	arg->stat->mode = S_IFREG | 0444;
	arg->stat->blocks = (1ULL << 32) + 5;
	// err becomes the result of the stat call once the return value says that the hook has
	// answered.
	arg->err = 0;
	return 1;
}

TEST_F(StatTest, ContainerHookAnswersInsteadOfTheFileSystem)
{
	ASSERT_EQ(sys_mknod("/virtual", S_IFREG | 0600, 0), 0);
	// nb lives on this stack, so the test must reach the unregister call at its end. The checks in
	// between are EXPECTs, since a failing ASSERT would return early and leave nb on the chain.
	vnotifier_block nb = {.notifier_call = stat_hook, .next = nullptr, .priority = 0};
	virtinfo_notifier_register(VITYPE_FAUDIT, &nb);
	hook_calls = 0;
	rec64 st64;
	new_rec st;
	EXPECT_EQ(sys_stat64("/virtual", &st64), 0);
	EXPECT_EQ(st64.ino, (1ULL << 32) + 1);
	EXPECT_EQ(st64.mode, (unsigned)(S_IFREG | 0444));
	EXPECT_EQ(st64.blocks, (1ULL << 32) + 5);
	EXPECT_EQ(sys_newstat("/virtual", &st), -EOVERFLOW);  // the hook's number does not fit 32 bits
	EXPECT_EQ(sys_stat64("/f", &st64), 0);                // other files reach the file system
	EXPECT_EQ(st64.ino, f->i_ino);
	// Two calls asked for /virtual. The one for /f also reached the hook but returned before the
	// count.
	EXPECT_EQ(hook_calls, 2);
	virtinfo_notifier_unregister(VITYPE_FAUDIT, &nb);
}

TEST(InodeBytes, CountsIn512ByteBlocksAndARemainder)
{
	inode in{};
	struct {
		const char *op;
		loff_t bytes;
		u64 blocks;
		unsigned bytes_left;
	} steps[] = {
		{"add", 700, 1, 188}, {"add", 700, 2, 376}, {"sub", 1000, 0, 400},
		{"add", 112, 1, 0},   {"set", 5000, 9, 392}, {"sub", 392, 9, 0},
	};
	// The steps share one inode, so their order matters: 700 is 1 * 512 + 188, another 700 makes
	// 1400 = 2 * 512 + 376, and taking 1000 borrows from the blocks to leave 0 and 400. Adding 112
	// then fills exactly one block.
	for (auto &s : steps) {
		if (!strcmp(s.op, "add"))
			inode_add_bytes(&in, s.bytes);
		else if (!strcmp(s.op, "sub"))
			inode_sub_bytes(&in, s.bytes);
		else
			inode_set_bytes(&in, s.bytes);
		EXPECT_EQ(in.i_blocks, s.blocks) << s.op << " " << s.bytes;
		EXPECT_EQ(in.i_bytes, s.bytes_left) << s.op << " " << s.bytes;
		EXPECT_EQ(inode_get_bytes(&in), (loff_t)(s.blocks * 512 + s.bytes_left));
	}
}

}  // namespace
