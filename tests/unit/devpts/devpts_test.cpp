// devpts: mount options and their display, the lowest-free index under kernel.pty.max, slave
// nodes made and removed, and a second container's own instance.
#include "capable_host.h"
#include "ramfs_world.h"

#include <string>

#include <quorv/dcache.h>
#include <quorv/devpts_fs.h>
#include <quorv/errno.h>
#include <quorv/kdev_t.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pty.h>
#include <quorv/seq_file.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/ve.h>

namespace {

// Drives the devpts file system through the instance mounted for ve0. SetUp mounts it, the helpers
// remount it or mount it again and read its options back, and the tests then take indices, make
// slave nodes and look their names up under the root. Passing a null inode to the index and node
// calls selects the instance of the current execution environment, which is how the container test
// switches instances. Tests free the indices they take and kill their nodes before deleting the
// terminals.
class DevptsTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		ramfs_up(0);
		host_set_capable(true);
		ASSERT_EQ(init_devpts_fs(), 0);
		ASSERT_NE(ve0.devpts_mnt, nullptr);
		// The limit is a global that one test lowers, so each test starts again from 4096.
		pty_limit = 4096;
		slave_driver.type = TTY_DRIVER_TYPE_PTY;
		slave_driver.subtype = PTY_TYPE_SLAVE;
		slave_driver.major = 136;
	}
	void TearDown() override
	{
		mntput(ve0.devpts_mnt);
		// Cleared so that the null check in the next SetUp proves a new mount rather than seeing
		// this dropped one.
		ve0.devpts_mnt = nullptr;
		ramfs_down();
	}

	super_block *sb() { return ve0.devpts_mnt->mnt_sb; }

	// Options through a later mount of the instance, as mount(2) applies them.
	int mount_with(const char *options)
	{
		// The options travel in a writable copy, so a parser that cuts the text up in place never
		// touches a string literal.
		char data[256];
		snprintf(data, sizeof(data), "%s", options);
		vfsmount *m = vfs_kern_mount(&devpts_fs_type, 0, "devpts", data);
		if (IS_ERR(m))
			return (int)PTR_ERR(m);
		EXPECT_EQ(m->mnt_sb, sb()) << "one instance per type";
		// Only the extra mount goes; ve0.devpts_mnt keeps the superblock, and with it the new
		// options, alive.
		mntput(m);
		return 0;
	}
	int remount(const char *options)
	{
		char data[256];
		snprintf(data, sizeof(data), "%s", options);
		int flags = 0;
		// Calls the file system's own hook directly, so the result is its verdict on the options
		// alone.
		return sb()->s_op->remount_fs(sb(), &flags, data);
	}
	std::string shown()
	{
		char buf[256] = {};
		seq_file seq{};
		seq.buf = buf;
		seq.size = sizeof(buf);
		EXPECT_EQ(sb()->s_op->show_options(&seq, ve0.devpts_mnt), 0);
		// The length comes from seq.count, not from a terminator.
		return std::string(buf, seq.count);
	}

	tty_struct *slave(int index)
	{
		// The caller owns the terminal and deletes it after devpts_pty_kill, as the node refers to
		// it until then.
		auto *tty = new tty_struct{};
		tty->driver = &slave_driver;
		tty->index = index;
		return tty;
	}
	dentry *lookup(const char *name)
	{
		dentry *root = sb()->s_root;
		// lookup_one_len needs the directory's i_mutex held. The caller drops the returned dentry
		// with dput; an absent name gives a dentry without an inode, not an error.
		mutex_lock(&root->d_inode->i_mutex);
		dentry *d = lookup_one_len(name, root, (int)strlen(name));
		mutex_unlock(&root->d_inode->i_mutex);
		return d;
	}

	tty_driver slave_driver{};
};

TEST_F(DevptsTest, OptionsApplyAndShowLikeTheMountTable)
{
	// Each remount starts from the defaults: gid=5 from the second case is gone in the third.
	// Modes are octal, so 9 is rejected, and they show at least three digits, so 1 becomes 001.
	struct {
		const char *options;
		int result;
		const char *shown;
	} cases[] = {
		{"", 0, ",mode=600"},
		{"mode=620,gid=5", 0, ",gid=5,mode=620"},
		{"mode=7777", 0, ",mode=7777"},
		{",,mode=1,", 0, ",mode=001"},
		{"uid=1000,gid=5,mode=600", 0, ",uid=1000,gid=5,mode=600"},
		{"uid=abc", -EINVAL, ",mode=600"},
		{"gid=7,newinstance", -EINVAL, ",gid=7,mode=600"},  // what came first stays
		{"mode=9", -EINVAL, ",mode=600"},
		{"ptmxmode=666", -EINVAL, ",mode=600"},
	};
	for (auto &c : cases) {
		EXPECT_EQ(remount(c.options), c.result) << c.options;
		EXPECT_EQ(shown(), c.shown) << c.options;
	}
	ASSERT_EQ(mount_with("mode=620,gid=5"), 0);
	EXPECT_EQ(shown(), ",gid=5,mode=620");
}

TEST_F(DevptsTest, IndicesAreLowestFreeBelowTheLimit)
{
	pty_limit = 4;
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(devpts_new_index(nullptr), i);
	EXPECT_EQ(devpts_new_index(nullptr), -EIO);
	devpts_kill_index(nullptr, 1);
	EXPECT_EQ(devpts_new_index(nullptr), 1);
	// Lowering the limit leaves the indices in use alone and refuses new ones above it.
	pty_limit = 2;
	// Now 0, 1 and 2 are in use and the lowest free index, 3, is not below 2. The refused call
	// must not keep 3, since the next one gets it.
	devpts_kill_index(nullptr, 3);
	EXPECT_EQ(devpts_new_index(nullptr), -EIO);
	pty_limit = 4096;
	EXPECT_EQ(devpts_new_index(nullptr), 3);
	for (int i = 0; i < 4; i++)
		devpts_kill_index(nullptr, i);
}

TEST_F(DevptsTest, SlaveNodesTakeTheOptionsInForceWhenMade)
{
	ASSERT_EQ(mount_with("mode=620,gid=5"), 0);
	tty_struct *a = slave(0);
	ASSERT_EQ(devpts_pty_new(nullptr, a), 0);
	ASSERT_EQ(remount(""), 0);
	tty_struct *b = slave(12);
	ASSERT_EQ(devpts_pty_new(nullptr, b), 0);

	// Inode numbers are the index plus 3, so 12 gives 15. Without a gid option the group is the
	// caller's fsgid.
	struct {
		const char *name;
		tty_struct *tty;
		umode_t mode;
		gid_t gid;
		unsigned long ino;
	} cases[] = {
		{"0", a, S_IFCHR | 0620, 5, 3},
		{"12", b, S_IFCHR | 0600, current->cred->fsgid, 15},
	};
	for (auto &c : cases) {
		dentry *d = lookup(c.name);
		ASSERT_FALSE(IS_ERR(d));
		ASSERT_NE(d->d_inode, nullptr) << c.name;
		inode *in = d->d_inode;
		EXPECT_EQ(in->i_mode, c.mode) << c.name;
		EXPECT_EQ(in->i_gid, c.gid) << c.name;
		EXPECT_EQ(in->i_ino, c.ino) << c.name;
		EXPECT_EQ(in->i_rdev, MKDEV(136U, (u32)c.tty->index));
		EXPECT_EQ(c.tty->driver_data, in);
		EXPECT_EQ(devpts_get_tty(in, 0), c.tty);
		dput(d);
	}
	// A node of another file system holds no terminal.
	EXPECT_EQ(devpts_get_tty(mnt->mnt_root->d_inode, 0), nullptr);

	for (tty_struct *t : {a, b}) {
		devpts_pty_kill(t);
		// Twelve bytes hold the longest int, "-2147483648", and its terminator.
		char name[12];
		snprintf(name, sizeof(name), "%d", t->index);
		dentry *d = lookup(name);
		ASSERT_FALSE(IS_ERR(d));
		EXPECT_EQ(d->d_inode, nullptr) << name;
		dput(d);
		delete t;
	}
}

TEST_F(DevptsTest, AContainerCountsFromZeroInItsOwnInstance)
{
	// These two stay taken while the container runs, so its 0 and the later 2 here show separate
	// counters.
	EXPECT_EQ(devpts_new_index(nullptr), 0);
	EXPECT_EQ(devpts_new_index(nullptr), 1);

	// The container management code mounts a private copy of the type for the container.
	static ve_struct ve1;
	ve1 = {};
	ve1.veid = 101;
	ve1.counter.counter = 1;  // held by its management code
	file_system_type copy = devpts_fs_type;
	// The copied list head still points into the original type's list; linking it to itself makes
	// the copy start with no superblocks.
	copy.fs_supers = {&copy.fs_supers, &copy.fs_supers};
	copy.owner_env = &ve1;
	ve_struct *saved = set_exec_env(&ve1);
	ve1.devpts_mnt = vfs_kern_mount(&copy, 0, "devpts", nullptr);
	ASSERT_FALSE(IS_ERR(ve1.devpts_mnt));
	EXPECT_NE(ve1.devpts_mnt->mnt_sb, sb());
	EXPECT_EQ(devpts_new_index(nullptr), 0);
	tty_struct *t = slave(0);
	ASSERT_EQ(devpts_pty_new(nullptr, t), 0);
	EXPECT_EQ(((inode *)t->driver_data)->i_sb, ve1.devpts_mnt->mnt_sb);
	// The node and index are given back while ve1 is still the current environment, because the
	// null inode finds the instance through it.
	devpts_pty_kill(t);
	devpts_kill_index(nullptr, 0);
	mntput(ve1.devpts_mnt);
	set_exec_env(saved);
	delete t;

	EXPECT_EQ(devpts_new_index(nullptr), 2);
	for (int i = 0; i < 3; i++)
		devpts_kill_index(nullptr, i);
}

}  // namespace
