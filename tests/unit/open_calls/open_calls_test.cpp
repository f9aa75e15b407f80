// The calls that change a file's size, mode and owner, the working directory and root, and
// the file system statistics, on a ramfs instance: the type, permission and privilege rules,
// the set-id bits an owner change or a truncate clears, and the record conversions.
#include "capable_host.h"
#include "ramfs_world.h"

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/percpu.h>
#include <quorv/slab.h>
#include <quorv/statfs.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>
#include <quorv/virtinfo.h>

namespace {

constexpr loff_t GiB = 1LL << 30;

// Mount write holds still taken, summed over the processors.
int writers(vfsmount *mnt)
{
	int count = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(mnt->mnt_writers, cpu);
	return count;
}

class AttrCallsTest : public RamfsWorld {
protected:
	// The world's root and working directory hold references here, as chdir and chroot
	// replace them.
	void SetUp() override
	{
		ramfs_up(0);
		path_get(&fs.root);
		path_get(&fs.pwd);
		current->real_cred = &cred;
		ASSERT_EQ(sys_mkdir("/d", 0755), 0);
		ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	}
	void TearDown() override
	{
		for (file *f : opened)
			fput(f);
		path_put(&fs.root);
		path_put(&fs.pwd);
		current->real_cred = &init_cred;
		ramfs_down();
	}

	// Opens name and places it at descriptor fd of the boot task's table.
	int open_at(int fd, const char *name, int flags)
	{
		file *f = do_filp_open(AT_FDCWD, name, flags, 0, 0);
		if (IS_ERR(f))
			return (int)PTR_ERR(f);
		opened.push_back(f);
		host_namei_set_fd(fd, f);
		return fd;
	}

	// Acts as an unprivileged user.
	void become(uid_t uid, gid_t gid)
	{
		host_set_capable(false);
		cred.uid = cred.euid = cred.fsuid = uid;
		cred.gid = cred.egid = cred.fsgid = gid;
	}

	std::vector<file *> opened;
};

TEST_F(AttrCallsTest, TruncateByPathChecksTypeLengthAndHolds)
{
	ASSERT_EQ(sys_mknod("/fifo", S_IFIFO | 0666, 0), 0);
	ASSERT_EQ(sys_mknod("/app", S_IFREG | 0666, 0), 0);
	ASSERT_EQ(sys_mknod("/run", S_IFREG | 0755, 0), 0);
	node("/app")->i_flags |= S_APPEND;
	node("/run")->i_writecount.counter = -1;  // a running program's image
	struct {
		const char *name;
		loff_t length;
		long expect;
	} cases[] = {
		{"/d", 0, -EISDIR},     {"/fifo", 0, -EINVAL}, {"/app", 0, -EPERM},
		{"/run", 0, -ETXTBSY}, {"/f", -1, -EINVAL},   {"/missing", 0, -ENOENT},
	};
	for (const auto &c : cases)
		EXPECT_EQ(sys_truncate64(c.name, c.length), c.expect) << c.name;
	EXPECT_EQ(node("/run")->i_writecount.counter, -1) << "the write hold was given back";
	EXPECT_EQ(writers(mnt), 0) << "every mount write hold was given back";

	inode *f = node("/f");
	f->i_mtime = {5, 0};
	EXPECT_EQ(sys_truncate("/f", 100), 0);
	EXPECT_EQ(f->i_size, 100);
	EXPECT_EQ(f->i_mtime.tv_sec, 5) << "truncate by name stamps no times";
	EXPECT_EQ(sys_truncate64("/f", 3 * GiB), 0);
	EXPECT_EQ(f->i_size, 3 * GiB);

	become(1000, 1000);
	EXPECT_EQ(sys_truncate("/f", 0), -EACCES) << "write permission is needed";
}

TEST_F(AttrCallsTest, FtruncateKeepsTheTwoGibRuleWithoutLargeFile)
{
	ASSERT_EQ(open_at(3, "/f", O_RDWR), 3);
	ASSERT_EQ(open_at(4, "/f", O_RDWR | O_LARGEFILE), 4);
	ASSERT_EQ(open_at(5, "/f", O_RDONLY), 5);
	ASSERT_EQ(open_at(6, "/d", O_RDONLY | O_DIRECTORY), 6);
	inode *f = node("/f");
	f->i_mtime = {5, 0};

	EXPECT_EQ(sys_ftruncate(3, 0x80000000UL), -EINVAL);
	EXPECT_EQ(sys_ftruncate(3, 0x7fffffffUL), 0);
	EXPECT_EQ(f->i_size, 0x7fffffffLL);
	EXPECT_NE(f->i_mtime.tv_sec, 5) << "a truncate through a file stamps the times";
	EXPECT_EQ(sys_ftruncate64(3, 3 * GiB), 0);
	EXPECT_EQ(sys_ftruncate(4, 0xc0000000UL), 0) << "the large-file flag lifts the rule";
	EXPECT_EQ(f->i_size, 3 * GiB);
	EXPECT_EQ(sys_ftruncate64(3, -1), -EINVAL);
	EXPECT_EQ(sys_ftruncate(5, 0), -EINVAL) << "not open for writing";
	EXPECT_EQ(sys_ftruncate(6, 0), -EINVAL) << "not a regular file";
	EXPECT_EQ(sys_ftruncate(7, 0), -EBADF);
	f->i_flags |= S_APPEND;
	EXPECT_EQ(sys_ftruncate(3, 0), -EPERM);
	f->i_flags &= ~S_APPEND;
}

TEST_F(AttrCallsTest, TruncateClearsSetIdBitsUnlessTheCallerMayKeepThem)
{
	ASSERT_EQ(sys_chmod("/f", 06775), 0);
	ASSERT_EQ(open_at(3, "/f", O_RDWR), 3);
	inode *f = node("/f");
	EXPECT_EQ(sys_ftruncate(3, 10), 0);
	EXPECT_EQ(f->i_mode & 07777, 06775u) << "CAP_FSETID keeps them";

	host_set_capable(false);
	EXPECT_EQ(sys_ftruncate(3, 20), 0);
	EXPECT_EQ(f->i_mode & 07777, 0775u);
	EXPECT_EQ(f->i_size, 20);

	// Set-group-ID without group execute marks mandatory locking, not a privilege.
	host_set_capable(true);
	ASSERT_EQ(sys_chmod("/f", 02764), 0);
	host_set_capable(false);
	EXPECT_EQ(sys_ftruncate(3, 0), 0);
	EXPECT_EQ(f->i_mode & 07777, 02764u);
}

long recorded_mode = -1;
long record_fallocate(inode *, int mode, loff_t, loff_t)
{
	recorded_mode = mode;
	return 0;
}

TEST_F(AttrCallsTest, FallocateRules)
{
	ASSERT_EQ(sys_mknod("/fifo", S_IFIFO | 0666, 0), 0);
	ASSERT_EQ(open_at(3, "/f", O_RDWR), 3);
	ASSERT_EQ(open_at(4, "/f", O_RDONLY), 4);
	inode *f = node("/f");
	const inode_operations *saved_op = f->i_op;
	inode_operations ops = *f->i_op;

	EXPECT_EQ(sys_fallocate(3, 0, 0, 10), -EOPNOTSUPP) << "ramfs has no preallocation";
	ops.fallocate = record_fallocate;
	f->i_op = &ops;
	recorded_mode = -1;
	struct {
		int fd, mode;
		loff_t offset, len;
		long expect;
	} cases[] = {
		{3, 2, 0, 10, -EOPNOTSUPP},  // a mode without keep-size
		{3, 0, -1, 10, -EINVAL},
		{3, 0, 0, 0, -EINVAL},
		{4, 0, 0, 10, -EBADF},
		{9, 0, 0, 10, -EBADF},
		{3, 0, 0x7ffffffffffLL, 1, -EFBIG},
		{3, 0, 0x7fffffffffffffffLL, 2, -EFBIG},  // the end wraps
	};
	for (const auto &c : cases)
		EXPECT_EQ(sys_fallocate(c.fd, c.mode, c.offset, c.len), c.expect)
			<< c.fd << " " << c.mode << " " << c.offset << " " << c.len;
	EXPECT_EQ(recorded_mode, -1) << "no refused request reached the file system";
	EXPECT_EQ(sys_fallocate(3, 3, 0, 10), 0);
	EXPECT_EQ(recorded_mode, 3);

	file fifo{};
	ASSERT_EQ(kern_path("/fifo", 0, &fifo.f_path), 0);
	fifo.f_mode = FMODE_WRITE;
	EXPECT_EQ(do_fallocate(&fifo, 0, 0, 10), -ESPIPE);
	path_put(&fifo.f_path);
	f->i_op = saved_op;
}

TEST_F(AttrCallsTest, WorkingDirectoryAndRoot)
{
	ASSERT_EQ(sys_mkdir("/d/e", 0700), 0);
	ASSERT_EQ(open_at(3, "/f", O_RDONLY), 3);
	ASSERT_EQ(open_at(4, "/d", O_RDONLY | O_DIRECTORY), 4);
	path dp;
	ASSERT_EQ(kern_path("/d", 0, &dp), 0);
	dentry *d = dp.dentry;
	path_put(&dp);

	EXPECT_EQ(sys_chdir("/f"), -ENOTDIR);
	EXPECT_EQ(sys_chdir("/d"), 0);
	EXPECT_EQ(fs.pwd.dentry, d);
	EXPECT_EQ(sys_chdir("/"), 0);
	EXPECT_EQ(sys_fchdir(3), -ENOTDIR);
	EXPECT_EQ(sys_fchdir(8), -EBADF);
	EXPECT_EQ(sys_fchdir(4), 0);
	EXPECT_EQ(fs.pwd.dentry, d);

	become(1000, 1000);
	EXPECT_EQ(sys_chdir("/d/e"), -EACCES) << "search permission is needed";
	EXPECT_EQ(sys_chroot("/d"), -EPERM) << "CAP_SYS_CHROOT is needed";
	EXPECT_EQ(fs.root.dentry, mnt->mnt_root);
	host_set_capable(true);
	EXPECT_EQ(sys_chroot("/d"), 0);
	EXPECT_EQ(fs.root.dentry, d);
	EXPECT_EQ(fs.pwd.dentry, d) << "chroot leaves the working directory alone";
}

TEST_F(AttrCallsTest, ChmodIsForTheOwnerOrCapFowner)
{
	inode *f = node("/f");
	f->i_uid = 1000;
	f->i_gid = 1000;
	become(1000, 1000);
	EXPECT_EQ(sys_chmod("/f", 04600), 0);
	EXPECT_EQ(f->i_mode, S_IFREG | 04600);

	f->i_ctime = {5, 0};
	EXPECT_EQ(sys_chmod("/f", 0xffff), 0) << "all ones keeps the bits";
	EXPECT_EQ(f->i_mode, S_IFREG | 04600);
	EXPECT_NE(f->i_ctime.tv_sec, 5) << "and still stamps the change time";

	EXPECT_EQ(sys_chmod("/f", 02644), 0);
	EXPECT_EQ(f->i_mode, S_IFREG | 02644);
	f->i_gid = 2000;
	EXPECT_EQ(sys_chmod("/f", 02644), 0);
	EXPECT_EQ(f->i_mode, S_IFREG | 0644) << "set-group-ID needs the group or CAP_FSETID";

	become(1001, 1001);
	EXPECT_EQ(sys_chmod("/f", 0777), -EPERM);
	ASSERT_EQ(open_at(3, "/f", O_RDONLY), 3);
	EXPECT_EQ(sys_fchmod(3, 0777), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(sys_fchmod(3, 0777), 0) << "CAP_FOWNER";
	EXPECT_EQ(f->i_mode, S_IFREG | 0777);
	EXPECT_EQ(sys_fchmod(9, 0777), -EBADF);
	EXPECT_EQ(writers(mnt), 0);
}

TEST_F(AttrCallsTest, LchmodChangesTheLinkAndChmodTheTarget)
{
	symlink("/", "l", "f");
	inode *link = node("/l");
	inode *f = node("/f");
	EXPECT_EQ(sys_lchmod("/l", 0700), 0);
	EXPECT_EQ(link->i_mode, S_IFLNK | 0700);
	EXPECT_EQ(f->i_mode, S_IFREG | 0644);
	EXPECT_EQ(sys_chmod("/l", 0600), 0);
	EXPECT_EQ(f->i_mode, S_IFREG | 0600);
	EXPECT_EQ(sys_fchmodat(AT_FDCWD, "/l", 0640), 0) << "fchmodat always follows";
	EXPECT_EQ(f->i_mode, S_IFREG | 0640);
	EXPECT_EQ(link->i_mode, S_IFLNK | 0700);
	EXPECT_EQ(do_fchmodat(AT_FDCWD, "/l", 0600, 0x200), -EINVAL);
}

TEST_F(AttrCallsTest, ChownClearsSetIdOnFilesButNotDirectories)
{
	ASSERT_EQ(sys_chmod("/f", 06755), 0);
	ASSERT_EQ(sys_chmod("/d", 06755), 0);
	inode *f = node("/f");
	inode *d = node("/d");
	EXPECT_EQ(sys_chown("/f", 5, (gid_t)-1), 0);
	EXPECT_EQ(f->i_uid, 5u);
	EXPECT_EQ(f->i_gid, 0u) << "-1 keeps the group";
	EXPECT_EQ(f->i_mode & 07777, 0755u);
	EXPECT_EQ(sys_chown("/d", (uid_t)-1, 7), 0);
	EXPECT_EQ(d->i_uid, 0u);
	EXPECT_EQ(d->i_gid, 7u);
	EXPECT_EQ(d->i_mode & 07777, 06755u);

	// An owner may give the file to one of its groups, but not to another user.
	become(5, 8);
	EXPECT_EQ(sys_chown("/f", (uid_t)-1, 8), 0);
	EXPECT_EQ(f->i_gid, 8u);
	EXPECT_EQ(sys_chown("/f", 6, (gid_t)-1), -EPERM);
	EXPECT_EQ(sys_chown("/f", (uid_t)-1, 9), -EPERM);
	ASSERT_EQ(open_at(3, "/f", O_RDONLY), 3);
	EXPECT_EQ(sys_fchown(3, 6, (gid_t)-1), -EPERM);
	host_set_capable(true);
	EXPECT_EQ(sys_fchown(3, 6, (gid_t)-1), 0) << "CAP_CHOWN";
	EXPECT_EQ(f->i_uid, 6u);
	EXPECT_EQ(sys_fchown(9, 6, 6), -EBADF);
	EXPECT_EQ(writers(mnt), 0);
}

TEST_F(AttrCallsTest, ChownFollowsLinksUnlessAsked)
{
	symlink("/", "l", "f");
	inode *link = node("/l");
	inode *f = node("/f");
	EXPECT_EQ(sys_lchown("/l", 3, 3), 0);
	EXPECT_EQ(link->i_uid, 3u);
	EXPECT_EQ(f->i_uid, 0u);
	EXPECT_EQ(sys_chown("/l", 4, 4), 0);
	EXPECT_EQ(f->i_uid, 4u);
	EXPECT_EQ(sys_fchownat(AT_FDCWD, "/l", 5, 5, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_EQ(link->i_uid, 5u);
	EXPECT_EQ(sys_fchownat(AT_FDCWD, "/l", 6, 6, 0), 0);
	EXPECT_EQ(f->i_uid, 6u);
	EXPECT_EQ(sys_fchownat(AT_FDCWD, "/l", 7, 7, 0x400), -EINVAL);
}

// A file system whose figures the test sets.
kstatfs reported;
int report_statfs(dentry *, kstatfs *buf)
{
	*buf = reported;
	return 0;
}

int faudit_calls;
int hook_err;
int take_statfs(vnotifier_block *, unsigned long event, void *data, int)
{
	if (event != VIRTINFO_FAUDIT_STATFS)
		return 0;
	faudit_calls++;
	auto *arg = static_cast<faudit_statfs_arg *>(data);
	arg->stat->f_bavail = 7;
	arg->err = hook_err;
	return 1;
}

TEST_F(AttrCallsTest, StatfsRecordsAndOverflow)
{
	statfs st;
	EXPECT_EQ(sys_statfs("/f", &st), 0);
	EXPECT_EQ(st.f_type, 0x858458f6u);
	EXPECT_EQ(st.f_bsize, 4096u);
	EXPECT_EQ(st.f_frsize, 4096u) << "the fragment size defaults to the block size";
	EXPECT_EQ(st.f_namelen, 255u);
	statfs64 st64;
	EXPECT_EQ(sys_statfs64("/", 88, &st64), -EINVAL);
	EXPECT_EQ(sys_statfs64("/", sizeof(st64), &st64), 0);
	EXPECT_EQ(st64.f_frsize, 4096u);
	EXPECT_EQ(sys_statfs("/missing", &st), -ENOENT);
	ASSERT_EQ(open_at(3, "/f", O_RDONLY), 3);
	EXPECT_EQ(sys_fstatfs(3, &st), 0);
	EXPECT_EQ(sys_fstatfs(9, &st), -EBADF);
	EXPECT_EQ(sys_fstatfs64(3, 64, &st64), -EINVAL);

	super_operations ops = *mnt->mnt_sb->s_op;
	ops.statfs = report_statfs;
	const super_operations *saved = mnt->mnt_sb->s_op;
	mnt->mnt_sb->s_op = &ops;
	struct {
		kstatfs figures;
		long expect;
	} cases[] = {
		{{.f_bsize = 1024, .f_blocks = 1ULL << 32}, -EOVERFLOW},
		{{.f_bsize = 1024, .f_bfree = 1ULL << 32}, -EOVERFLOW},
		{{.f_bsize = -1}, -EOVERFLOW},
		{{.f_bsize = 1024, .f_files = ~0ULL, .f_ffree = ~0ULL}, 0},  // unknown counts pass
		{{.f_bsize = 1024, .f_files = 1ULL << 32}, -EOVERFLOW},
		{{.f_bsize = 1024, .f_blocks = 0xffffffffULL, .f_frsize = 512}, 0},
	};
	for (const auto &c : cases) {
		reported = c.figures;
		EXPECT_EQ(sys_statfs("/", &st), c.expect) << c.figures.f_blocks << " " << c.figures.f_bsize;
		EXPECT_EQ(sys_statfs64("/", sizeof(st64), &st64), 0);
		EXPECT_EQ(st64.f_blocks, c.figures.f_blocks);
	}
	EXPECT_EQ(st.f_frsize, 512u);
	EXPECT_EQ(st.f_spare[0], 0u);

	ops.statfs = nullptr;
	EXPECT_EQ(sys_statfs("/", &st), -ENOSYS);
	mnt->mnt_sb->s_op = saved;
}

TEST_F(AttrCallsTest, ContainerHookMayRewriteOrRefuseStatfs)
{
	vnotifier_block nb{.notifier_call = take_statfs};
	virtinfo_notifier_register(VITYPE_FAUDIT, &nb);
	faudit_calls = 0;
	hook_err = 0;
	statfs st;
	EXPECT_EQ(sys_statfs("/", &st), 0);
	EXPECT_EQ(st.f_bavail, 7u);
	hook_err = -EACCES;
	statfs64 st64;
	EXPECT_EQ(sys_statfs64("/", sizeof(st64), &st64), -EACCES);
	EXPECT_EQ(faudit_calls, 2);
	virtinfo_notifier_unregister(VITYPE_FAUDIT, &nb);
	EXPECT_EQ(sys_statfs("/", &st), 0);
	EXPECT_EQ(st.f_bavail, 0u);
}

}  // namespace
