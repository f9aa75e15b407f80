// File-system events: the core's queue (merging, one overflow event, shared groups), inotify
// descriptors driven by the real name operations (masks, names, cookies, record sizes, limits,
// bad input), unmounting, the lazily cleared child flags, a container's watch pinning what it
// watches, and the in-kernel watch layer's handles with their callbacks.
#include "capable_host.h"
#include "ramfs_world.h"
#include "../../../fs/notify/inode_walk.h"

#include <functional>
#include <string>
#include <vector>

#include <asm/ioctls.h>
#include <quorv/beancounter.h>
#include <quorv/dcache.h>
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/fsnotify.h>
#include <quorv/inotify.h>
#include <quorv/ioctl.h>
#include <quorv/mount.h>
#include <quorv/syscalls.h>

namespace {

// Runs each test on a fresh ramfs with a descriptor table of its own. Tear-down checks that no
// group, instance count or watch count is left behind.
class InotifyTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		ramfs_up(0);
		host_set_capable(true);
		ASSERT_EQ(fsnotify_init(), 0);
		ASSERT_EQ(inotify_user_setup(), 0);
		// The limits are globals that some tests lower, so they are set again before each test.
		inotify_max_user_instances = 128;
		inotify_max_user_watches = 8192;
		inotify_max_queued_events = 16384;
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
	}
	void TearDown() override
	{
		files_struct *f = current->files;
		// The saved table goes back first, so current never points to a table being freed.
		// Dropping the copy closes whatever the test left open, which is why the checks on groups
		// and counts come after it.
		current->files = saved_files;
		put_files_struct(f);
		EXPECT_TRUE(list_empty(&fsnotify_groups)) << "every descriptor's group is gone";
		EXPECT_EQ(root_user.inotify_devs.counter, 0);
		EXPECT_EQ(root_user.inotify_watches.counter, 0);
		ramfs_down();
	}

	// A record copied out of the read buffer. len is the padded length the record carried, while
	// name ends at its first NUL.
	struct Rec {
		int wd;
		u32 mask;
		u32 cookie;
		u32 len;
		std::string name;
	};

	// Every queued record, read without blocking.
	std::vector<Rec> drain(int fd)
	{
		std::vector<Rec> out;
		char buf[4096];
		long n = sys_read((unsigned)fd, buf, sizeof(buf));
		// On a non-blocking descriptor -EAGAIN means an empty queue and gives an empty list; any
		// other error fails the test.
		if (n < 0) {
			EXPECT_EQ(n, -EAGAIN);
			return out;
		}
		for (long off = 0; off < n;) {
			// Copied out, because a record's place in a char buffer need not be aligned for the
			// struct.
			inotify_event ev;
			memcpy(&ev, buf + off, sizeof(ev));
			Rec r{ev.wd, ev.mask, ev.cookie, ev.len, std::string(buf + off + sizeof(ev), strnlen(buf + off + sizeof(ev), ev.len))};
			out.push_back(r);
			// len counts the NUL padding too: a 16-character name has len 32, so the next record
			// starts 16 + 32 = 48 bytes on.
			off += (long)(sizeof(ev) + ev.len);
		}
		return out;
	}

	int queued(int fd)
	{
		// Starts at -1, so an ioctl that writes nothing cannot pass for an empty queue.
		int n = -1;
		EXPECT_EQ(sys_ioctl((unsigned)fd, FIONREAD, (unsigned long)&n), 0);
		return n;
	}

	// Non-blocking, so that drain() on an empty queue returns instead of hanging. A negative
	// result is the error, which the limit test relies on.
	int init() { return (int)sys_inotify_init1(IN_NONBLOCK); }

	files_struct *saved_files = nullptr;
};

TEST_F(InotifyTest, NameOperationsReportExactMasksNamesAndOneCookiePerRename)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	int fd = init();
	ASSERT_GE(fd, 0);
	long wd = sys_inotify_add_watch(fd, "/d", IN_ALL_EVENTS);
	ASSERT_GT(wd, 0);

	ASSERT_EQ(sys_mkdir("/d/sub", 0755), 0);
	ASSERT_EQ(sys_mknod("/d/f", S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_chmod("/d/f", 0600), 0);
	ASSERT_EQ(sys_rename("/d/f", "/d/g"), 0);
	// The changed link count of g is an event for a watch on g itself; the directory hears only of
	// the new name.
	ASSERT_EQ(sys_link("/d/g", "/d/h"), 0);
	ASSERT_EQ(sys_unlink("/d/h"), 0);
	ASSERT_EQ(sys_rmdir("/d/sub"), 0);

	auto recs = drain(fd);
	struct {
		u32 mask;
		const char *name;
	} want[] = {
		{0x40000100, "sub"},            // mkdir: IN_CREATE | IN_ISDIR
		{IN_CREATE, "f"},
		{IN_ATTRIB, "f"},
		{IN_MOVED_FROM, "f"},
		{IN_MOVED_TO, "g"},
		{IN_CREATE, "h"},               // a link
		{IN_DELETE, "h"},
		{IN_DELETE | IN_ISDIR, "sub"},
	};
	ASSERT_EQ(recs.size(), std::size(want));
	for (size_t i = 0; i < recs.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(recs[i].wd, wd);
		EXPECT_EQ(recs[i].mask, want[i].mask);
		EXPECT_EQ(recs[i].name, want[i].name);
	}
	// The cookie is what lets a reader pair the two halves of a rename; an event that is not part
	// of one, such as the mkdir, carries 0.
	EXPECT_NE(recs[3].cookie, 0u);
	EXPECT_EQ(recs[3].cookie, recs[4].cookie) << "the two halves of a rename share a cookie";
	EXPECT_EQ(recs[0].cookie, 0u);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

// Entries kernel code makes in debugfs are reported like any others: files and directories,
// not links.
TEST_F(InotifyTest, DebugfsCreationsAreReported)
{
	// A static initialiser runs once per program, so debugfs is set up a single time even when the
	// test is repeated.
	static const bool up = [] {
		ub_init_early();
		return debugfs_init() == 0;
	}();
	ASSERT_TRUE(up);
	dentry *dir = debugfs_create_dir("watched", nullptr);
	ASSERT_NE(dir, nullptr);
	vfsmount *dbg = vfs_kern_mount(&debug_fs_type, 0, "debugfs", nullptr);
	ASSERT_FALSE(IS_ERR(dbg));
	// Path lookups of this task now start in debugfs, so "/watched" names the directory made
	// above.
	fs.root = fs.pwd = {dbg, dbg->mnt_root};
	int fd = init();
	long wd = sys_inotify_add_watch(fd, "/watched", IN_CREATE);
	ASSERT_GT(wd, 0);
	ASSERT_NE(debugfs_create_file("f", 0644, dir, nullptr, nullptr), nullptr);
	ASSERT_NE(debugfs_create_dir("d", dir), nullptr);
	ASSERT_NE(debugfs_create_symlink("l", dir, "f"), nullptr);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, IN_CREATE);
	EXPECT_EQ(recs[0].name, "f");
	EXPECT_EQ(recs[1].mask, IN_CREATE | IN_ISDIR);
	EXPECT_EQ(recs[1].name, "d");
	EXPECT_EQ(sys_close((unsigned)fd), 0);
	// The task's root and working directory leave debugfs before its mount is dropped.
	fs.root = fs.pwd = {mnt, mnt->mnt_root};
	debugfs_remove_recursive(dir);
	mntput(dbg);
}

TEST_F(InotifyTest, RecordLengthsFollowTheNameAndAReadNeverSplitsARecord)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	int fd = init();
	ASSERT_GT(sys_inotify_add_watch(fd, "/d", IN_CREATE), 0);
	EXPECT_EQ(queued(fd), 0);
	ASSERT_EQ(sys_mknod("/d/fifteen_bytes_x", S_IFREG | 0644, 0), 0);   // 15 bytes
	ASSERT_EQ(sys_mknod("/d/sixteen_bytes_xx", S_IFREG | 0644, 0), 0);  // 16 bytes
	// A name is padded to a multiple of 16 with room for at least one NUL, so 15 characters take
	// 16 bytes and 16 take 32, each after a 16-byte header.
	EXPECT_EQ(queued(fd), (16 + 16) + (16 + 32));

	char buf[64];
	EXPECT_EQ(sys_read((unsigned)fd, buf, 15), -EINVAL) << "smaller than the first record";
	// 48 bytes hold the first record of 32, but the 16 left over cannot take the second one of 48,
	// so it stays queued for drain().
	EXPECT_EQ(sys_read((unsigned)fd, buf, 32 + 16), 32) << "one and a half records give one";
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].len, 32u);
	EXPECT_EQ(recs[0].name, "sixteen_bytes_xx");
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, WatchMasksReplaceAddMergeAndFireOnce)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mknod("/d/f", S_IFREG | 0644, 0), 0);
	int fd = init();
	long wd = sys_inotify_add_watch(fd, "/d/f", IN_DELETE_SELF);
	ASSERT_GT(wd, 0);
	// A second add on the same inode is the same watch: replaced, then accumulated.
	EXPECT_EQ(sys_inotify_add_watch(fd, "/d/f", IN_ATTRIB), wd);
	// The mask is now IN_ATTRIB and IN_OPEN; IN_DELETE_SELF went with the replacing add.
	EXPECT_EQ(sys_inotify_add_watch(fd, "/d/f", IN_OPEN | IN_MASK_ADD), wd);

	// Identical consecutive events merge; a different one in between keeps both.
	ASSERT_EQ(sys_chmod("/d/f", 0600), 0);
	// The same event as the last one queued, so it adds no record.
	ASSERT_EQ(sys_chmod("/d/f", 0640), 0);
	// Puts a different record between the chmods, so the third one cannot merge with the first.
	// The close is outside the mask and adds nothing.
	long ofd = sys_open("/d/f", O_RDONLY, 0);
	ASSERT_GE(ofd, 0);
	ASSERT_EQ(sys_close((unsigned)ofd), 0);
	ASSERT_EQ(sys_chmod("/d/f", 0644), 0);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0].mask, (u32)IN_ATTRIB);
	EXPECT_EQ(recs[1].mask, (u32)IN_OPEN);
	EXPECT_EQ(recs[2].mask, (u32)IN_ATTRIB);

	// Removal reports IN_IGNORED once; the descriptor is gone after it.
	EXPECT_EQ(sys_inotify_rm_watch(fd, (s32)wd), 0);
	EXPECT_EQ(sys_inotify_rm_watch(fd, (s32)wd), -EINVAL);
	recs = drain(fd);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].wd, wd);
	EXPECT_EQ(recs[0].mask, (u32)IN_IGNORED);

	// A one-shot watch: its event, then IN_IGNORED; descriptors keep growing.
	long wd2 = sys_inotify_add_watch(fd, "/d/f", IN_ATTRIB | IN_ONESHOT);
	EXPECT_GT(wd2, wd);
	ASSERT_EQ(sys_chmod("/d/f", 0600), 0);
	// The watch went with the first chmod, so this one leaves no trace.
	ASSERT_EQ(sys_chmod("/d/f", 0644), 0);
	recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, (u32)IN_ATTRIB);
	EXPECT_EQ(recs[1].mask, (u32)IN_IGNORED);
	EXPECT_EQ(recs[1].wd, wd2);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

// A watch on the file itself hears every change of its link count: a link made, removed or
// replaced by a rename gives IN_ATTRIB, and the last unlink gives IN_ATTRIB before
// IN_DELETE_SELF and IN_IGNORED. The queue is read after each step, so equal records never merge.
TEST_F(InotifyTest, FileWatchHearsEveryLinkCountChange)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mknod("/d/f", S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_mknod("/d/h", S_IFREG | 0644, 0), 0);
	int fd = init();
	long wd = sys_inotify_add_watch(fd, "/d/f", IN_ALL_EVENTS);
	ASSERT_GT(wd, 0);
	// The rows run in order and build on one another: the rename needs the g linked just before
	// it, and the last row needs f to be down to a single link.
	struct {
		const char *step;
		std::function<long()> op;
		std::vector<u32> want;
	} rows[] = {
		{"link f g", [] { return sys_link("/d/f", "/d/g"); }, {IN_ATTRIB}},
		{"unlink g", [] { return sys_unlink("/d/g"); }, {IN_ATTRIB}},
		{"link f g again", [] { return sys_link("/d/f", "/d/g"); }, {IN_ATTRIB}},
		{"rename h over g", [] { return sys_rename("/d/h", "/d/g"); }, {IN_ATTRIB}},
		{"unlink f, the last link", [] { return sys_unlink("/d/f"); },
		 {IN_ATTRIB, IN_DELETE_SELF, IN_IGNORED}},
	};
	for (auto &row : rows) {
		SCOPED_TRACE(row.step);
		ASSERT_EQ(row.op(), 0);
		std::vector<u32> got;
		for (auto &r : drain(fd)) {
			EXPECT_EQ(r.wd, wd);
			got.push_back(r.mask);
		}
		EXPECT_EQ(got, row.want);
	}
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, FullQueueEndsWithOneOverflowRecordUntilDrained)
{
	// A group takes its limit when it is created, so the small value only has to stand while
	// init() runs.
	inotify_max_queued_events = 3;
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	int fd = init();
	inotify_max_queued_events = 16384;  // taken at creation
	ASSERT_GT(sys_inotify_add_watch(fd, "/d", IN_CREATE | IN_DELETE), 0);
	for (const char *n : {"/d/a", "/d/b", "/d/c", "/d/e", "/d/g"})
		ASSERT_EQ(sys_mknod(n, S_IFREG | 0644, 0), 0);
	auto recs = drain(fd);
	// Five files are made: a, b and c fill the queue, e brings the overflow record, and g adds
	// nothing more.
	ASSERT_EQ(recs.size(), 4u);
	// An overflow belongs to no watch, so its descriptor is -1 and it has no name.
	EXPECT_EQ(recs[3].wd, -1);
	EXPECT_EQ(recs[3].mask, (u32)IN_Q_OVERFLOW);
	EXPECT_EQ(recs[3].len, 0u);
	// Once the queue has been read, events are taken again as before.
	ASSERT_EQ(sys_unlink("/d/a"), 0);
	recs = drain(fd);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].mask, (u32)IN_DELETE);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, PerUserLimitsGiveEmfileAndEnospc)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mkdir("/e", 0755), 0);
	inotify_max_user_instances = 2;
	inotify_max_user_watches = 1;
	int a = init(), b = init();
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	EXPECT_EQ(init(), -EMFILE);
	EXPECT_GT(sys_inotify_add_watch(a, "/d", IN_CREATE), 0);
	// Watches are counted for the user, not for each descriptor: b has none of its own, yet the
	// one on a uses up the limit.
	EXPECT_EQ(sys_inotify_add_watch(b, "/e", IN_CREATE), -ENOSPC);
	EXPECT_EQ(sys_close((unsigned)a), 0);
	EXPECT_GT(sys_inotify_add_watch(b, "/e", IN_CREATE), 0) << "the close gave the watch back";
	EXPECT_EQ(sys_close((unsigned)b), 0);
}

TEST_F(InotifyTest, BadInputIsRefusedWithClearErrors)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	int fd = init();
	long plain = sys_open("/f", O_RDONLY, 0);
	ASSERT_GE(plain, 0);
	// plain is open but is no inotify descriptor, which gives -EINVAL, while 99 is not open at
	// all, which gives -EBADF.
	struct {
		int fd;
		const char *path;
		u32 mask;
		long err;
	} cases[] = {
		{fd, "/d", 0, -EINVAL},
		{fd, "/d", IN_ONESHOT | IN_MASK_ADD, -EINVAL},  // flags but no event
		{fd, "/d", 0x00001000, -EINVAL},                // an unknown bit only
		{fd, "/missing", IN_CREATE, -ENOENT},
		{fd, "/f", IN_CREATE | IN_ONLYDIR, -ENOTDIR},
		{(int)plain, "/d", IN_CREATE, -EINVAL},
		{99, "/d", IN_CREATE, -EBADF},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(sys_inotify_add_watch(c.fd, c.path, c.mask), c.err);
	}
	// Nor may a mask without events replace an existing watch's.
	long wd = sys_inotify_add_watch(fd, "/d", IN_CREATE);
	ASSERT_GT(wd, 0);
	EXPECT_EQ(sys_inotify_add_watch(fd, "/d", IN_ONESHOT), -EINVAL);
	ASSERT_EQ(sys_mknod("/d/x", S_IFREG | 0644, 0), 0);
	// The one-character name pads to 16 after a 16-byte header. With the mask replaced, the
	// creation would have queued nothing.
	EXPECT_EQ(queued(fd), 16 + 16) << "the watch kept its events";
	// Number 7 was never handed out on this descriptor.
	EXPECT_EQ(sys_inotify_rm_watch(fd, 7), -EINVAL);
	EXPECT_EQ(sys_inotify_rm_watch((int)plain, 1), -EINVAL);
	EXPECT_EQ(sys_inotify_rm_watch(99, 1), -EBADF);
	EXPECT_EQ(sys_inotify_init1(0x1), -EINVAL);
	EXPECT_EQ(sys_ioctl((unsigned)fd, 0x5401, 0), -ENOTTY);
	EXPECT_EQ(sys_close((unsigned)plain), 0);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, UnmountGivesUnmountThenIgnoredToEveryWatch)
{
	vfsmount *m = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	int fd = init();
	// The mount is attached nowhere, so no path leads to it and the watch is placed through the
	// group itself. The pointer stays good after fput because fd keeps the file open.
	file *f = fget((unsigned)fd);
	fsnotify_group *group = (fsnotify_group *)f->private_data;
	fput(f);
	path root = {m, m->mnt_root};
	// The call is given its mask in full, the two closing events included; -1 leaves the choice of
	// descriptor to the group.
	long wd = __inotify_new_watch(group, &root, FS_CREATE | FS_IN_IGNORED | FS_UNMOUNT, -1);
	ASSERT_GT(wd, 0);
	mntput(m);  // the last reference: the instance shuts down
	// The records are read after the instance is gone, so they must not depend on its inodes.
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, (u32)IN_UNMOUNT);
	EXPECT_EQ(recs[1].mask, (u32)IN_IGNORED);
	EXPECT_EQ(recs[1].wd, wd);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, ChosenDescriptorsAreHonouredOrRefused)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mkdir("/e", 0755), 0);
	int fd = init();
	file *f = fget((unsigned)fd);
	fsnotify_group *group = (fsnotify_group *)f->private_data;
	fput(f);
	path d, e;
	ASSERT_EQ(kern_path("/d", 0, &d), 0);
	ASSERT_EQ(kern_path("/e", 0, &e), 0);
	u32 mask = FS_CREATE | FS_IN_IGNORED;
	EXPECT_EQ(__inotify_new_watch(group, &d, mask, 40), 40);
	// Descriptor 40 is held by the watch on /d, so a different inode cannot have it.
	EXPECT_EQ(__inotify_new_watch(group, &e, mask, 40), -EBUSY);
	EXPECT_EQ(__inotify_new_watch(group, &d, mask, 41), -EEXIST) << "one watch per inode";
	EXPECT_EQ(__inotify_new_watch(group, &e, 0, -1), -EINVAL);
	// The refused request for 41 did not use that number up.
	EXPECT_EQ(sys_inotify_add_watch(fd, "/e", IN_CREATE), 41) << "the next after the last";
	// The path references must go before tear-down takes the file system away.
	path_put(&d);
	path_put(&e);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, ChildFlagsGoLazilyAfterTheLastChildWatch)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mknod("/d/f", S_IFREG | 0644, 0), 0);
	path p;
	// The path holds a reference to the child's dentry, so its flags can be read until path_put.
	ASSERT_EQ(kern_path("/d/f", 0, &p), 0);
	int fd = init();
	long wd = sys_inotify_add_watch(fd, "/d", IN_ATTRIB);
	EXPECT_TRUE(p.dentry->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED);
	ASSERT_EQ(sys_inotify_rm_watch(fd, (s32)wd), 0);
	EXPECT_TRUE(p.dentry->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED) << "left for the next event";
	// This event meets the stale flag, finds no watch on the parent and clears the flag, which the
	// next check shows.
	ASSERT_EQ(sys_chmod("/d/f", 0600), 0);
	EXPECT_FALSE(p.dentry->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].mask, (u32)IN_IGNORED) << "nothing delivered for the stale flag";
	path_put(&p);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

TEST_F(InotifyTest, ContainerWatchPinsItsPathUntilTheMountLetsGo)
{
	vfsmount *m = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	int fd = init();
	// Any environment other than ve0 makes the caller count as a container. It is in force only
	// while the watch is made.
	ve_struct other{};
	current->ve_task_info.exec_env = &other;
	file *f = fget((unsigned)fd);
	fsnotify_group *group = (fsnotify_group *)f->private_data;
	fput(f);
	path root = {m, m->mnt_root};
	int d_before = m->mnt_root->d_count.counter;
	long wd = __inotify_new_watch(group, &root, FS_CREATE | FS_IN_IGNORED | FS_UNMOUNT, -1);
	current->ve_task_info.exec_env = &ve0;
	ASSERT_GT(wd, 0);
	// The watch holds the mount by a pin, not by an ordinary reference, so the mntput below is
	// still the last one. The root dentry does get an ordinary reference.
	EXPECT_EQ(m->mnt_pinned, 1);
	EXPECT_EQ(m->mnt_root->d_count.counter, d_before + 1);
	// The last other reference: the pin lets go, and the mount and instance go with it.
	mntput(m);
	auto recs = drain(fd);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].mask, (u32)IN_UNMOUNT);
	EXPECT_EQ(recs[1].mask, (u32)IN_IGNORED);
	EXPECT_EQ(sys_close((unsigned)fd), 0);
}

// A listener of the core itself: takes every event on any inode.
bool take_all(fsnotify_group *, inode *, u32) { return true; }
int queue_it(fsnotify_group *group, fsnotify_event *event)
{
	return fsnotify_add_notify_event(group, event, nullptr);
}
const fsnotify_ops core_ops = {.should_send_event = take_all, .handle_event = queue_it};
// The same functions in another object: groups are compared by the address of their operations, so
// this counts as different.
const fsnotify_ops other_ops = {.should_send_event = take_all, .handle_event = queue_it};

TEST_F(InotifyTest, GroupsAreSharedByNumberOnlyWithTheSameMaskAndOperations)
{
	fsnotify_group *g = fsnotify_obtain_group(7, FS_CREATE, &core_ops);
	ASSERT_FALSE(IS_ERR(g));
	// Returns the same group with another reference, which is why there are two puts at the end.
	EXPECT_EQ(fsnotify_obtain_group(7, FS_CREATE, &core_ops), g);
	EXPECT_EQ(PTR_ERR(fsnotify_obtain_group(7, FS_DELETE, &core_ops)), -EEXIST);
	EXPECT_EQ(PTR_ERR(fsnotify_obtain_group(7, FS_CREATE, &other_ops)), -EEXIST);
	// The global mask gathers what the groups want; the bit has to go with the last group that
	// asked for it.
	EXPECT_EQ(fsnotify_mask & FS_CREATE, (u32)FS_CREATE);
	fsnotify_put_group(g);
	fsnotify_put_group(g);
	EXPECT_EQ(fsnotify_mask & FS_CREATE, 0u);
}

// The unmount walk runs each visit without inode_lock. An inode it does not hold (here one
// being freed) may leave the list and be freed meanwhile: the walk must never step onto it.
inode walk_held[2];
inode walk_dying;
// The inodes visited, in order; only their addresses are compared.
std::vector<inode *> walk_visited;

// The visit callback for the walk. Only the first visit removes the dying inode, and it takes
// inode_lock for the list because the walk has let go of it.
void visit_while_the_dying_one_goes(inode *in)
{
	walk_visited.push_back(in);
	if (in != &walk_held[0])
		return;
	spin_lock(&inode_lock);
	list_del(&walk_dying.i_sb_list);
	spin_unlock(&inode_lock);
	memset(&walk_dying, 0x6b, sizeof(walk_dying));  // as freed memory reads
}

TEST_F(InotifyTest, UnmountWalkStepsOnlyOntoInodesItHolds)
{
	LIST_HEAD(list);
	walk_visited.clear();
	for (inode *in : {&walk_held[0], &walk_held[1], &walk_dying})
		memset(in, 0, sizeof(*in));
	// A count of 1 marks the inodes the walk may take a reference on; the dying one has a count of
	// 0 and I_FREEING instead.
	walk_held[0].i_count.counter = 1;
	walk_held[1].i_count.counter = 1;
	walk_dying.i_state = I_FREEING;
	list_add_tail(&walk_held[0].i_sb_list, &list);
	// Placed right after the first held inode, where a walk that picked its next entry before the
	// visit would be standing.
	list_add_tail(&walk_dying.i_sb_list, &list);
	list_add_tail(&walk_held[1].i_sb_list, &list);

	// The walk is entered with inode_lock held and comes back with it held.
	spin_lock(&inode_lock);
	fsnotify_walk_inodes(&list, visit_while_the_dying_one_goes);
	spin_unlock(&inode_lock);
	EXPECT_EQ(walk_visited, (std::vector<inode *>{&walk_held[0], &walk_held[1]}));
	// Both counts are back at 1, so each reference taken to step along the list was given back.
	EXPECT_EQ(walk_held[0].i_count.counter, 1);
	EXPECT_EQ(walk_held[1].i_count.counter, 1);
}

}  // namespace

// The in-kernel watch layer, as auditing uses it: callbacks that record every event and hand
// back the watch reference an IN_IGNORED or a fired one-shot passes to them.
struct KernelEvent {
	u32 wd;
	u32 mask;
	u32 cookie;
	std::string name;
	// Kept only to compare addresses; the event holds no reference, so the inode may already be
	// gone when it is checked.
	inode *named;
};

// Wraps the layer's watch in an object of the user's own; free_watch gets back from the member to
// the whole object.
struct KernelWatch {
	inotify_watch w;
};

// Globals, because the callbacks are plain functions that are given no test object.
std::vector<KernelEvent> kernel_events;
int kernel_watches_destroyed;

void record_event(inotify_watch *w, u32 wd, u32 mask, u32 cookie, const char *name, inode *named)
{
	// An event with no name arrives as a null pointer, which std::string could not be built from.
	kernel_events.push_back({wd, mask, cookie, name ? name : "", named});
	// One-shot is looked up in the watch's mask, since the event's mask says only what happened.
	// The put may free the watch, so it comes last.
	if ((mask & IN_IGNORED) || (w->mask & IN_ONESHOT))
		put_inotify_watch(w);
}

// Runs when the last reference to a watch goes. It deletes the whole KernelWatch that watch() made
// with new, not just its member.
void free_watch(inotify_watch *w)
{
	kernel_watches_destroyed++;
	delete container_of(w, KernelWatch, w);
}

const inotify_operations recording_ops = {.handle_event = record_event, .destroy_watch = free_watch};

// Adds an in-kernel handle to the fixture. It has no tear-down of its own, so each test ends its
// handle with inotify_destroy.
class KernelWatchTest : public InotifyTest {
protected:
	void SetUp() override
	{
		// The base comes first, as it starts the notification core the handle is built on.
		InotifyTest::SetUp();
		kernel_events.clear();
		kernel_watches_destroyed = 0;
		ih = inotify_init(&recording_ops);
		ASSERT_FALSE(IS_ERR(ih));
	}
	// Ramfs keeps its names and inodes while they are linked, so no reference is kept here: the
	// last link going must reach the inode's death.
	dentry *dentry_of(const char *name)
	{
		path p;
		EXPECT_EQ(kern_path(name, 0, &p), 0);
		path_put(&p);
		return p.dentry;
	}
	inode *lookup(const char *name) { return dentry_of(name)->d_inode; }
	// Once added, the watch belongs to the handle and free_watch deletes it later; a refused one
	// is still the caller's and is deleted here.
	s32 watch(inode *in, u32 mask)
	{
		auto *kw = new KernelWatch;
		inotify_init_watch(&kw->w);
		s32 wd = inotify_add_watch(ih, &kw->w, in, mask);
		if (wd < 0)
			delete kw;  // never added: nothing holds it
		return wd;
	}

	inotify_handle *ih = nullptr;
};

TEST_F(KernelWatchTest, AddUpdateFindAndRemoveByDescriptor)
{
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	inode *f = lookup("/f");
	// No bits at all, a flag without an event, and a bit that is no event: none of them gives the
	// watch anything to report.
	for (u32 mask : {0u, (u32)IN_MASK_ADD, 0x1000u})
		EXPECT_EQ(watch(f, mask), -EINVAL) << std::hex << mask;
	s32 wd = watch(f, IN_ATTRIB);
	ASSERT_GT(wd, 0);
	EXPECT_EQ(inotify_find_update_watch(ih, f, IN_OPEN | IN_MASK_ADD), wd);
	ASSERT_EQ(sys_chmod("/f", 0600), 0);
	long fd = sys_open("/f", O_RDONLY, 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sys_close((unsigned)fd), 0);
	EXPECT_EQ(inotify_find_update_watch(ih, f, IN_MODIFY), wd) << "replaces the mask";
	// IN_ATTRIB left with the replaced mask, so this chmod is not recorded.
	ASSERT_EQ(sys_chmod("/f", 0644), 0);
	EXPECT_EQ(inotify_find_update_watch(ih, f, IN_MASK_ADD), -EINVAL);
	// The update only changes a watch that exists; on an inode without one it does not make it.
	EXPECT_EQ(inotify_find_update_watch(ih, lookup("/"), IN_MODIFY), -ENOENT);

	inotify_watch *found = nullptr;
	EXPECT_EQ(inotify_find_watch(ih, f, &found), wd);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(found->mask, (u32)IN_MODIFY);
	// The find took a reference. If it were kept, the removal below would not destroy the watch
	// and the count would stay at 0.
	put_inotify_watch(found);

	EXPECT_EQ(inotify_rm_wd(ih, (u32)wd), 0);
	EXPECT_EQ(inotify_rm_wd(ih, (u32)wd), -EINVAL);
	EXPECT_EQ(inotify_find_watch(ih, f, &found), -ENOENT);
	EXPECT_EQ(kernel_watches_destroyed, 1);
	ASSERT_EQ(kernel_events.size(), 3u);
	EXPECT_EQ(kernel_events[0].mask, (u32)IN_ATTRIB);
	EXPECT_EQ(kernel_events[1].mask, (u32)IN_OPEN);
	EXPECT_EQ(kernel_events[2].mask, (u32)IN_IGNORED) << "once, for the removal";
	for (auto &e : kernel_events)
		EXPECT_EQ(e.wd, (u32)wd);

	// Descriptors are not reused: the same inode watched again gets a new one.
	s32 again = watch(f, IN_ATTRIB);
	EXPECT_GT(again, wd);
	kernel_events.clear();
	inotify_destroy(ih);
	EXPECT_TRUE(kernel_events.empty()) << "destroying the handle sends no IN_IGNORED";
	// The second watch is destroyed along with its handle, though no event announced it.
	EXPECT_EQ(kernel_watches_destroyed, 2);
}

TEST_F(KernelWatchTest, OneShotWatchTakesItsEventAndGoesSilently)
{
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	inode *f = lookup("/f");
	s32 wd = watch(f, IN_ATTRIB | IN_ONESHOT);
	ASSERT_GT(wd, 0);
	ASSERT_EQ(sys_chmod("/f", 0600), 0);
	ASSERT_EQ(sys_chmod("/f", 0644), 0);
	// Unlike on a descriptor, no IN_IGNORED follows: the callback gives up the watch's reference
	// on the event itself.
	ASSERT_EQ(kernel_events.size(), 1u);
	EXPECT_EQ(kernel_events[0].mask, (u32)IN_ATTRIB);
	EXPECT_EQ(kernel_watches_destroyed, 1);
	EXPECT_EQ(inotify_rm_wd(ih, (u32)wd), -EINVAL);
	inotify_destroy(ih);
}

TEST_F(KernelWatchTest, DirectoryHearsItsChildrenByNameAndFlagsFollowTheWatch)
{
	ASSERT_EQ(sys_mkdir("/d", 0755), 0);
	ASSERT_EQ(sys_mknod("/d/old", S_IFREG | 0644, 0), 0);
	dentry *old_child = dentry_of("/d/old");
	inode *dir = lookup("/d");
	s32 wd = watch(dir, IN_ALL_EVENTS);
	ASSERT_GT(wd, 0);
	EXPECT_TRUE(old_child->d_flags & DCACHE_INOTIFY_PARENT_WATCHED) << "set on existing children";

	ASSERT_EQ(sys_mknod("/d/new", S_IFREG | 0644, 0), 0);
	dentry *new_child = dentry_of("/d/new");
	// Read while both names still exist. After the unlink the pointer is only compared, never
	// followed.
	inode *new_inode = new_child->d_inode, *old_inode = old_child->d_inode;
	EXPECT_TRUE(new_child->d_flags & DCACHE_INOTIFY_PARENT_WATCHED) << "set when instantiated";
	ASSERT_EQ(sys_chmod("/d/old", 0600), 0);
	ASSERT_EQ(sys_mkdir("/d/sub", 0755), 0);
	ASSERT_EQ(sys_rename("/d/new", "/d/moved"), 0);
	ASSERT_EQ(sys_unlink("/d/moved"), 0);

	struct {
		u32 mask;
		const char *name;
		inode *named;
	} want[] = {
		{IN_CREATE, "new", new_inode},
		{IN_ATTRIB, "old", old_inode},
		{IN_CREATE | IN_ISDIR, "sub", nullptr},
		{IN_MOVED_FROM, "new", new_inode},
		{IN_MOVED_TO, "moved", new_inode},
		{IN_DELETE, "moved", nullptr},
	};
	ASSERT_EQ(kernel_events.size(), std::size(want));
	for (size_t i = 0; i < std::size(want); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(kernel_events[i].wd, (u32)wd);
		EXPECT_EQ(kernel_events[i].mask, want[i].mask);
		EXPECT_EQ(kernel_events[i].name, want[i].name);
		// A row with a null inode leaves the reported one unchecked.
		if (want[i].named) {
			EXPECT_EQ(kernel_events[i].named, want[i].named);
		}
	}
	EXPECT_NE(kernel_events[3].cookie, 0u);
	EXPECT_EQ(kernel_events[3].cookie, kernel_events[4].cookie);

	ASSERT_EQ(inotify_rm_wd(ih, (u32)wd), 0);
	// For this layer the flag goes at once with the removal, with no further event needed.
	EXPECT_FALSE(old_child->d_flags & DCACHE_INOTIFY_PARENT_WATCHED) << "cleared with the last watch";
	inotify_destroy(ih);
}

TEST_F(KernelWatchTest, DeadInodeAndUnmountEndEveryWatchWithIgnored)
{
	vfsmount *m = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_mknod("/t", S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_mknod("/u", S_IFREG | 0644, 0), 0);
	// The watches are ended in the order of the rows, so the events can be checked as one
	// sequence. IN_UNMOUNT and IN_IGNORED arrive without being asked for, whereas the second row
	// gets no IN_ATTRIB because its mask leaves it out.
	struct {
		const char *what;
		inode *in;
		u32 mask;
		std::vector<u32> want;
	} cases[] = {
		{"last link", lookup("/f"), IN_ALL_EVENTS, {IN_ATTRIB, IN_DELETE_SELF, IN_IGNORED}},
		{"replaced by a rename", lookup("/t"), IN_DELETE_SELF, {IN_DELETE_SELF, IN_IGNORED}},
		{"unmounted", m->mnt_root->d_inode, IN_CREATE, {IN_UNMOUNT, IN_IGNORED}},
	};
	s32 wds[std::size(cases)];
	for (size_t i = 0; i < std::size(cases); i++)
		ASSERT_GT(wds[i] = watch(cases[i].in, cases[i].mask), 0) << cases[i].what;
	ASSERT_EQ(sys_unlink("/f"), 0);
	// The old /t loses its only link when /u takes over the name.
	ASSERT_EQ(sys_rename("/u", "/t"), 0);
	mntput(m);  // the last reference: the instance shuts down

	// A single index runs through the events of all rows; that it ends at the list's size shows
	// there were no extra ones.
	size_t next = 0;
	for (size_t i = 0; i < std::size(cases); i++) {
		SCOPED_TRACE(cases[i].what);
		for (u32 mask : cases[i].want) {
			ASSERT_LT(next, kernel_events.size());
			EXPECT_EQ(kernel_events[next].wd, (u32)wds[i]);
			EXPECT_EQ(kernel_events[next].mask, mask);
			next++;
		}
	}
	EXPECT_EQ(next, kernel_events.size());
	// All three watches are gone before the handle is destroyed.
	EXPECT_EQ(kernel_watches_destroyed, 3);
	inotify_destroy(ih);
}
