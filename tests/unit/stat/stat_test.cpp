// File status on ramfs: the old, new and large-file records and their overflow rules, the
// *at flags and links, the container hook, readlink, and the 512-byte space count.
#include "../readdir/ramfs_calls_world.h"
#include "host_kernel.h"

#include <asm/stat.h>
#include <quorv/highuid.h>
#include <quorv/virtinfo.h>

namespace {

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
	f->i_mtime = {1000000, 77};
	f->i_blocks = 3;
	struct stat st;
	stat64 st64;
	__old_kernel_stat old;
	memset(&st, 0xee, sizeof(st));
	memset(&st64, 0xee, sizeof(st64));
	ASSERT_EQ(sys_newstat("/f", &st), 0);
	ASSERT_EQ(sys_stat64("/f", &st64), 0);
	ASSERT_EQ(sys_stat("/f", &old), 0);
	u32 dev = f->i_sb->s_dev;
	EXPECT_EQ(st.st_dev, (MAJOR(dev) << 8) | MINOR(dev));
	EXPECT_EQ(st.st_ino, f->i_ino);
	EXPECT_EQ(st.st_mode, S_IFREG | 0640);
	EXPECT_EQ(st.st_nlink, 1);
	EXPECT_EQ(st.st_uid, 42);
	EXPECT_EQ(st.st_gid, 43);
	EXPECT_EQ(st.st_size, 1234u);
	EXPECT_EQ(st.st_blksize, 1UL << f->i_blkbits);
	EXPECT_EQ(st.st_blocks, 3u);
	EXPECT_EQ(st.st_mtime, 1000000u);
	EXPECT_EQ(st.st_mtime_nsec, 77u);
	EXPECT_EQ(st.__unused4, 0u);
	EXPECT_EQ(st.__unused5, 0u);

	EXPECT_EQ(st64.__st_ino, f->i_ino);
	EXPECT_EQ(st64.st_ino, f->i_ino);
	EXPECT_EQ(st64.st_mode, (unsigned)(S_IFREG | 0640));
	EXPECT_EQ(st64.st_size, 1234);
	EXPECT_EQ(st64.st_blocks, 3u);
	EXPECT_EQ(st64.st_mtime_nsec, 77u);
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(&st64);
	for (int pad : {8, 9, 10, 11, 40, 41, 42, 43})
		EXPECT_EQ(raw[pad], 0) << "pad byte " << pad;

	EXPECT_EQ(old.st_ino, f->i_ino);
	EXPECT_EQ(old.st_mode, S_IFREG | 0640);
	EXPECT_EQ(old.st_size, 1234u);
	EXPECT_EQ(old.st_mtime, 1000000u);

	// the descriptor forms see the same file
	int fd = (int)sys_open("/f", O_RDONLY, 0);
	ASSERT_GE(fd, 0);
	stat64 via_fd;
	ASSERT_EQ(sys_fstat64((unsigned long)fd, &via_fd), 0);
	EXPECT_EQ(memcmp(&via_fd, &st64, sizeof(st64)), 0);
	struct stat nfd;
	ASSERT_EQ(sys_newfstat((unsigned)fd, &nfd), 0);
	EXPECT_EQ(memcmp(&nfd, &st, sizeof(st)), 0);
	EXPECT_EQ(sys_fstat64(99, &via_fd), -EBADF);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
	EXPECT_EQ(sys_newstat("/missing", &st), -ENOENT);
	EXPECT_EQ(sys_newstat("/f", reinterpret_cast<struct stat *>(16)), -EFAULT);
}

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
		inode saved = *f;
		c.set(f);
		__old_kernel_stat old;
		struct stat st;
		stat64 st64;
		EXPECT_EQ(sys_stat("/f", &old), c.old_err);
		EXPECT_EQ(sys_newstat("/f", &st), c.new_err);
		ASSERT_EQ(sys_stat64("/f", &st64), 0);
		EXPECT_EQ(st64.st_size, i_size_read(f));
		EXPECT_EQ(st64.st_ino, f->i_ino);
		EXPECT_EQ(st64.st_nlink, f->i_nlink);
		EXPECT_EQ(st64.st_uid, f->i_uid);
		if (f->i_rdev == wide_rdev) {
			// new encoding: minor low byte, major, then the minor's upper bits from bit 20
			EXPECT_EQ(st64.st_rdev, (300ULL & 0xff) | (3ULL << 8) | ((300ULL & ~0xffULL) << 12));
			EXPECT_EQ(old.st_rdev, (unsigned short)((3 << 8) + 300));  // unchecked old encoding
		}
		if (f->i_uid == 70000) {
			EXPECT_EQ(st.st_uid, (unsigned)overflowuid);
			EXPECT_EQ(old.st_uid, (unsigned)overflowuid);
			EXPECT_EQ(st64.st_uid, 70000u);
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
	__old_kernel_stat old;
	// Whatever earlier tests used, after six uses the counter is spent.
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(sys_stat("/f", &old), 0);
	std::string log = host_log();
	if (!log.empty()) {
		EXPECT_NE(log.find(std::string("VFS: Warning: ") + current->comm +
				   " using old stat() call. Recompile your binary."),
			  std::string::npos)
			<< log;
	}
	host_log_clear();
	EXPECT_EQ(sys_lstat("/f", &old), 0);
	EXPECT_EQ(host_log().find("old stat() call"), std::string::npos);
}

TEST_F(StatTest, AtFlagsAndLinks)
{
	symlink("/", "ln", "f");
	stat64 st;
	EXPECT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, 0x200), -EINVAL);
	ASSERT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	ASSERT_EQ(sys_fstatat64(AT_FDCWD, "/ln", &st, 0), 0);
	EXPECT_EQ(st.st_ino, f->i_ino);
	ASSERT_EQ(sys_lstat64("/ln", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	struct stat nst;
	ASSERT_EQ(sys_newlstat("/ln", &nst), 0);
	EXPECT_TRUE(S_ISLNK(nst.st_mode));
	ASSERT_EQ(sys_newstat("/ln", &nst), 0);
	EXPECT_TRUE(S_ISREG(nst.st_mode));
	// relative to a directory descriptor
	int dir = (int)sys_open("/", O_RDONLY | O_DIRECTORY, 0);
	ASSERT_GE(dir, 0);
	ASSERT_EQ(sys_fstatat64(dir, "f", &st, 0), 0);
	EXPECT_EQ(st.st_ino, f->i_ino);
	EXPECT_EQ(sys_close((unsigned)dir), 0);
}

TEST_F(StatTest, ReadlinkRefusesEmptyBuffersAndNonLinks)
{
	symlink("/", "ln", "target");
	char buf[16] = {};
	EXPECT_EQ(sys_readlink("/ln", buf, 0), -EINVAL);
	EXPECT_EQ(sys_readlink("/f", buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(host_atime_touches(), 0);
	EXPECT_EQ(sys_readlink("/ln", buf, 3), 3);  // cut to the buffer, no terminator
	EXPECT_EQ(std::string(buf, 3), "tar");
	EXPECT_EQ(sys_readlinkat(AT_FDCWD, "/ln", buf, sizeof(buf)), 6);
	EXPECT_EQ(host_atime_touches(), 2);
	EXPECT_EQ(sys_readlink("/missing", buf, sizeof(buf)), -ENOENT);
}

// A container manager answering stat for files named "virtual".
int hook_calls;
int stat_hook(vnotifier_block *, unsigned long event, void *data, int old_ret)
{
	auto *arg = static_cast<faudit_stat_arg *>(data);
	if (event != VIRTINFO_FAUDIT_STAT || strcmp(reinterpret_cast<const char *>(arg->dentry->d_name.name), "virtual"))
		return old_ret;
	hook_calls++;
	memset(arg->stat, 0, sizeof(*arg->stat));
	arg->stat->ino = (1ULL << 32) + 1;
	arg->stat->mode = S_IFREG | 0444;
	arg->err = 0;
	return 1;
}

TEST_F(StatTest, ContainerHookAnswersInsteadOfTheFileSystem)
{
	ASSERT_EQ(sys_mknod("/virtual", S_IFREG | 0600, 0), 0);
	vnotifier_block nb = {.notifier_call = stat_hook, .next = nullptr, .priority = 0};
	virtinfo_notifier_register(VITYPE_FAUDIT, &nb);
	hook_calls = 0;
	stat64 st64;
	struct stat st;
	EXPECT_EQ(sys_stat64("/virtual", &st64), 0);
	EXPECT_EQ(st64.st_ino, (1ULL << 32) + 1);
	EXPECT_EQ(st64.st_mode, (unsigned)(S_IFREG | 0444));
	EXPECT_EQ(sys_newstat("/virtual", &st), -EOVERFLOW);  // the hook's number does not fit 32 bits
	EXPECT_EQ(sys_stat64("/f", &st64), 0);                // other files reach the file system
	EXPECT_EQ(st64.st_ino, f->i_ino);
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
