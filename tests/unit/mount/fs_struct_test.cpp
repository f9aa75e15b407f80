// Roots and working directories: copies, unsharing, exit, the umask, pivot_root moving the
// roots of the container's tasks only, and the container area marks and checks.
#include "capable_host.h"
#include "vfs_world.h"

#include <quorv/errno.h>
#include <quorv/path.h>

namespace {

// These tests fill in fs_struct records, either local ones or the global init_fs, run the kernel's
// calls on them and then compare the paths and the reference counts. The mount tree underneath
// comes from MountTest. The calls act on init_task as the current task, so a test that swaps its
// fs record or its container has to put the old value back before it ends.
class FsStructTest : public MountTest {
protected:
	// The result owns one reference on the mount and one on the dentry, to be given back with
	// path_put. The paths written with plain braces below own none.
	path ref(vfsmount *m, dentry *d) { return path{mntget(m), dget(d)}; }
};

TEST_F(FsStructTest, CopiesHoldTheirOwnReferencesAndTheLastUserReleasesThem)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "home");
	fs_struct old{};
	rwlock_init(&old.lock);
	old.users = 1;
	old.umask = 027;
	old.root = ref(root_mnt, root_sb->s_root);
	old.pwd = ref(root_mnt, dir);

	fs_struct *copy = copy_fs_struct(&old);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->users, 1);
	EXPECT_EQ(copy->umask, 027);
	EXPECT_TRUE(path_equal(&copy->pwd, &old.pwd));
	// One reference from the dentry's creation and one from each record's pwd make 3. The mount
	// has its own plus a root and a pwd in both records, 5 in all.
	EXPECT_EQ(VfsWorld::refs(dir), 3);
	EXPECT_EQ(VfsWorld::refs(root_mnt), 5);

	task_struct t{};
	spin_lock_init(&t.alloc_lock);
	t.fs = copy;
	// With two users the first exit_fs only detaches the task and lowers the count. The record
	// survives, so it can be attached again for the exit that releases it.
	copy->users = 2;  // shared with another task
	exit_fs(&t);
	EXPECT_EQ(t.fs, nullptr);
	EXPECT_EQ(VfsWorld::refs(dir), 3);  // still used
	t.fs = copy;
	exit_fs(&t);
	EXPECT_EQ(VfsWorld::refs(dir), 2);
	EXPECT_EQ(VfsWorld::refs(root_mnt), 3);

	// This record lives on the stack, so its two paths are put by hand instead of freeing the
	// record.
	path_put(&old.root);
	path_put(&old.pwd);
}

TEST_F(FsStructTest, UnshareReplacesEvenAnUnsharedRecordAndUmaskKeepsPermissionBits)
{
	fs_struct *mine = copy_fs_struct(&init_fs);
	ASSERT_NE(mine, nullptr);
	fs_struct *saved = init_task.fs;
	init_task.fs = mine;
	ASSERT_EQ(unshare_fs_struct(), 0);
	EXPECT_NE(init_task.fs, mine);
	// Each call returns the mask before it: 07777 is stored as 0777, and the next call gives that
	// back.
	EXPECT_EQ(sys_umask(0777 | 07000), 0022);
	EXPECT_EQ(current_umask(), 0777);
	EXPECT_EQ(sys_umask(022), 0777);
	fs_struct *now = init_task.fs;
	// The saved record goes back before the copy is freed, or the task would be left pointing at
	// freed memory.
	init_task.fs = saved;
	free_fs_struct(now);
}

TEST_F(FsStructTest, PivotRootSwapsTheRootMountAndMovesTheContainersRoots)
{
	// The tree starts as root_mnt, then a on "ct", then b on "new" inside a, with put_old inside
	// b. Making a the task's root lets the pivot put b in its place.
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "ct");
	vfsmount *a = new_fs_mount("old-root");
	ASSERT_EQ(mount_on(a, root_mnt, dir), 0);
	dentry *newdir = w.make_dentry(a->mnt_sb, a->mnt_root, "new");
	vfsmount *b = new_fs_mount("new-root");
	ASSERT_EQ(mount_on(b, a, newdir), 0);
	dentry *put_old = w.make_dentry(b->mnt_sb, b->mnt_root, "old");

	init_fs.root = ref(a, a->mnt_root);
	init_fs.pwd = ref(a, a->mnt_root);
	host_vfs_bind_name("/new", path{b, b->mnt_root});
	host_vfs_bind_name("/new/old", path{b, put_old});
	host_vfs_bind_name("/", path{a, a->mnt_root});

	// put_old outside new_root, and new_root on the root's own mount, are refused.
	EXPECT_EQ(sys_pivot_root("/new", "/"), -EBUSY);
	host_set_capable(false);
	// The arguments are the ones that succeed below, so the missing capability alone explains the
	// refusal.
	EXPECT_EQ(sys_pivot_root("/new", "/new/old"), -EPERM);
	host_set_capable(true);

	ASSERT_EQ(sys_pivot_root("/new", "/new/old"), 0);
	EXPECT_EQ(b->mnt_parent, root_mnt);
	EXPECT_EQ(b->mnt_mountpoint, dir);
	EXPECT_EQ(a->mnt_parent, b);
	EXPECT_EQ(a->mnt_mountpoint, put_old);
	EXPECT_EQ(init_fs.root.mnt, b);
	EXPECT_EQ(init_fs.pwd.mnt, b);
	// The count on dir stays 1 because b took over the place that a left; newdir loses its mount
	// and put_old gains one.
	EXPECT_EQ(dir->d_mounted, 1);
	EXPECT_EQ(newdir->d_mounted, 0);
	EXPECT_EQ(put_old->d_mounted, 1);

	// The pivot exchanged the paths in the record, so these calls release b, not the a that was
	// put in.
	path_put(&init_fs.root);
	path_put(&init_fs.pwd);
}

TEST_F(FsStructTest, ChrootRefsLeaveOtherContainersAlone)
{
	ve_struct ct{};
	ct.veid = 7;
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "x");
	path old_root = {root_mnt, dir};
	path new_root = {root_mnt, root_sb->s_root};
	init_fs.root = ref(root_mnt, dir);
	init_fs.pwd = ref(root_mnt, dir);
	ve_struct *owner = init_task.ve_task_info.owner_env;
	// init_task is both the caller and the only task examined, so owner_env says whose task it is
	// and exec_env says where the call comes from.
	init_task.ve_task_info.owner_env = &ve0;

	init_task.ve_task_info.exec_env = &ct;  // a container's pivot does not reach host tasks
	chroot_fs_refs(&old_root, &new_root);
	EXPECT_EQ(init_fs.root.dentry, dir);

	init_task.ve_task_info.exec_env = &ve0;
	chroot_fs_refs(&old_root, &new_root);
	EXPECT_EQ(init_fs.root.dentry, root_sb->s_root);
	EXPECT_EQ(init_fs.pwd.dentry, root_sb->s_root);
	// Both references taken for root and pwd were dropped in the move, leaving the one from
	// creation.
	EXPECT_EQ(VfsWorld::refs(dir), 1);
	init_task.ve_task_info.owner_env = owner;
	path_put(&init_fs.root);
	path_put(&init_fs.pwd);
}

TEST_F(FsStructTest, AreaMarksCoverMountsBelowAndChecksFollowTheSetting)
{
	dentry *ctroot = w.make_dentry(root_sb, root_sb->s_root, "vz");
	dentry *etc = w.make_dentry(root_sb, ctroot, "etc");
	dentry *outside = w.make_dentry(root_sb, root_sb->s_root, "host");
	// The hand-built dentries are linked into their parents' lists for the walk.
	for (dentry *d : {ctroot, etc, outside}) {
		INIT_LIST_HEAD(&d->d_subdirs);
	}
	INIT_LIST_HEAD(&root_sb->s_root->d_subdirs);
	list_add_tail(&ctroot->d_u.d_child, &root_sb->s_root->d_subdirs);
	list_add_tail(&outside->d_u.d_child, &root_sb->s_root->d_subdirs);
	list_add_tail(&etc->d_u.d_child, &ctroot->d_subdirs);
	// One mount lies below the marked directory and one beside it, to show that the mark crosses
	// mount points but does not leave the subtree.
	vfsmount *proc = new_fs_mount("proc");
	INIT_LIST_HEAD(&proc->mnt_root->d_subdirs);
	ASSERT_EQ(mount_on(proc, root_mnt, etc), 0);
	vfsmount *elsewhere = new_fs_mount("other");
	INIT_LIST_HEAD(&elsewhere->mnt_root->d_subdirs);
	ASSERT_EQ(mount_on(elsewhere, root_mnt, outside), 0);

	path p = {root_mnt, ctroot};
	mark_tree_virtual(&p);
	EXPECT_TRUE(ctroot->d_flags & DCACHE_VIRTUAL);
	EXPECT_TRUE(etc->d_flags & DCACHE_VIRTUAL);
	EXPECT_TRUE(proc->mnt_root->d_flags & DCACHE_VIRTUAL);
	EXPECT_FALSE(outside->d_flags & DCACHE_VIRTUAL);
	EXPECT_FALSE(elsewhere->mnt_root->d_flags & DCACHE_VIRTUAL);
	EXPECT_FALSE(root_sb->s_root->d_flags & DCACHE_VIRTUAL);

	ve_struct ct{};
	ct.veid = 9;
	path in = {root_mnt, etc}, out = {root_mnt, outside};
	// In these rows 2 refuses and 1 only reports, for a container reaching an unmarked path. The
	// same values shifted left by 8 bits apply to the host and turn the test round: there the
	// marked path is refused or reported.
	struct {
		int setting;
		bool container;
		path *p;
		int want;
		bool reported;
	} cases[] = {
		{0, true, &out, 0, false},
		{2, true, &out, -EACCES, false},
		{2, true, &in, 0, false},
		{1, true, &out, 0, true},
		{2, false, &out, 0, false},
		{0x200, false, &in, -EACCES, false},
		{0x100, false, &in, 0, true},
		{0x300, false, &out, 0, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.setting);
		ve_area_access_check = c.setting;
		init_task.ve_task_info.exec_env = c.container ? &ct : &ve0;
		host_log_clear();
		EXPECT_EQ(check_area_access_ve(c.p), c.want);
		EXPECT_EQ(host_log().find("Access check alert! file:[") != std::string::npos, c.reported);
	}
	ve_area_access_check = 0;
	// The task must not keep pointing at ct, which is gone when the test returns.
	init_task.ve_task_info.exec_env = &ve0;
}
}
