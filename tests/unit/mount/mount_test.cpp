// The mount tree: start-up, attaching and finding mounts, the refusals of do_add_mount, write
// access and read-only switches, the mount and umount calls with their container rules, and
// copies of a name space.
#include "capable_host.h"
#include "vfs_world.h"

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/libfs.h>
#include <quorv/nsproxy.h>

namespace {

// The tests attach mounts to a small tree whose root is root_mnt in the name space ns, then drive
// it through do_mount, sys_umount and the name space calls. Those calls take names, so
// host_vfs_bind_name first says which mount and dentry a name leads to. Results are read from the
// return codes, the links between mounts and the counts: refs for mounts and dentries, active for
// super blocks, d_mounted for mount points. A count that is off by one means a reference was
// leaked or dropped twice. Container rules are tried by switching the exec_env of init_task, which
// is the caller.
TEST_F(MountTest, StartUpMountsRootfsAsTheInitialRootAndWorkingDirectory)
{
	EXPECT_NE(mnt_init_log().find("Mount-cache hash table entries: 512\n"), std::string::npos);
	mnt_namespace *init_ns = saved_ns;
	ASSERT_NE(init_ns, nullptr);
	ASSERT_NE(init_ns->root, nullptr);
	EXPECT_STREQ(init_ns->root->mnt_sb->s_type->name, "rootfs");
	EXPECT_EQ(saved_root.mnt, init_ns->root);
	EXPECT_EQ(saved_root.dentry, init_ns->root->mnt_root);
	EXPECT_EQ(saved_pwd.mnt, init_ns->root);
	EXPECT_EQ(init_task.fs, &init_fs);
}

TEST_F(MountTest, AttachedMountIsFoundAndUnmountReleasesEveryReference)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "mnt");
	vfsmount *m = new_fs_mount();
	super_block *sb = m->mnt_sb;
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);

	EXPECT_EQ(dir->d_mounted, 1);
	EXPECT_EQ(m->mnt_ns, ns);
	EXPECT_EQ(m->mnt_parent, root_mnt);
	path p = {root_mnt, dir};
	// The lookup takes a reference for its caller, hence the mntput; without it the later unmount
	// would find the mount busy.
	vfsmount *found = lookup_mnt(&p);
	EXPECT_EQ(found, m);
	mntput(found);
	// Nothing is mounted on the root's own dentry, so the lookup has to compare the mount point
	// and not just the parent.
	EXPECT_EQ(__lookup_mnt(root_mnt, root_sb->s_root, 1), nullptr);
	EXPECT_EQ(ns->list.prev, &m->mnt_list);  // appended in mount order

	// The name leads to the root of the mounted tree, not to the directory it covers, since that
	// is where a path walk over a mount point ends.
	host_vfs_bind_name("/mnt", path{m, m->mnt_root});
	EXPECT_EQ(sys_umount(const_cast<char *>("/mnt"), 0), 0);
	EXPECT_EQ(dir->d_mounted, 0);
	EXPECT_EQ(VfsWorld::refs(dir), 1);
	// An attached mount holds its parent and its mount point; both are back to the single
	// reference they were created with.
	EXPECT_EQ(VfsWorld::refs(root_mnt), 1);
	EXPECT_EQ(VfsWorld::active(sb), 1);  // the mount's active reference went with it
	EXPECT_EQ(VfsWorld::refs(sb->s_root), 1);
}

TEST_F(MountTest, AddMountRefusals)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "dir");
	dentry *file = w.make_dentry(root_sb, root_sb->s_root, "file", false);
	dentry *gone = w.make_dentry(root_sb, root_sb->s_root, "gone");
	gone->d_flags |= DCACHE_UNHASHED;
	dentry *dead = w.make_dentry(root_sb, root_sb->s_root, "dead");
	dead->d_inode->i_flags |= S_DEAD;

	// It is never attached, so it belongs to no name space and serves as the parent of the first
	// case.
	vfsmount *other_root = new_fs_mount();  // a tree outside the caller's name space

	// Each row breaks one condition and leaves the others in order, so the error code shows which
	// check refused it.
	struct {
		const char *what;
		vfsmount *parent;
		dentry *where;
		int setup;  // 0 plain, 1 symlink root, 2 internal, 3 same sb
		int err;
	} cases[] = {
		{"outside the name space", other_root, other_root->mnt_root, 0, -EINVAL},
		{"same file system on its own root", root_mnt, root_sb->s_root, 3, -EBUSY},
		{"symbolic-link root", root_mnt, dir, 1, -EINVAL},
		{"internal super block", root_mnt, dir, 2, -EINVAL},
		{"directory over a file", root_mnt, file, 0, -ENOTDIR},
		{"unhashed mount point", root_mnt, gone, 0, -ENOENT},
		{"dead directory", root_mnt, dead, 0, -ENOENT},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		vfsmount *m;
		if (c.setup == 3) {
			// A second mount of root_sb put on that file system's own root would only cover it
			// with itself.
			m = w.make_mount(root_sb);
		} else {
			m = new_fs_mount();
			if (c.setup == 1)
				m->mnt_root->d_inode->i_mode = S_IFLNK | 0777;
			if (c.setup == 2)
				m->mnt_sb->s_flags |= MS_NOUSER;
		}
		super_block *sb = m->mnt_sb;
		// Taken after the setup, when the mount already holds its active reference. mount_on uses
		// the mount up even when it fails, so the count must fall by exactly one and the test must
		// not put the mount again.
		int active = VfsWorld::active(sb);
		EXPECT_EQ(mount_on(m, c.parent, c.where), c.err);
		EXPECT_EQ(VfsWorld::active(sb), active - 1);  // the refused mount was released
		EXPECT_EQ(c.where->d_mounted, 0);
	}
	// As a parent it was only looked at, so the test still owns its reference.
	mntput(other_root);
}

TEST_F(MountTest, WriteAccessAndTheReadOnlySwitch)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "dir");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);
	host_vfs_bind_name("/dir", path{m, m->mnt_root});

	// Each successful mnt_want_write needs one mnt_drop_write; while a writer is counted, the
	// switch to read-only fails with -EBUSY and leaves the flag clear.
	ASSERT_EQ(mnt_want_write(m), 0);
	// Going read-only while a write is in progress is refused.
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/dir"), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
		  -EBUSY);
	EXPECT_FALSE(m->mnt_flags & MNT_READONLY);
	mnt_drop_write(m);

	// The magic in the top half is ignored; a bind remount changes the mount only.
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/dir"), nullptr, 0xC0ED0000 | MS_REMOUNT | MS_BIND | MS_RDONLY,
			   nullptr),
		  0);
	EXPECT_TRUE(m->mnt_flags & MNT_READONLY);
	// The super block stays writable and its file system is not asked to remount, so other mounts
	// of it would not be affected.
	EXPECT_FALSE(m->mnt_sb->s_flags & MS_RDONLY);
	EXPECT_EQ(host_vfs_remounts(), 0);
	EXPECT_EQ(mnt_want_write(m), -EROFS);
	EXPECT_EQ(mnt_clone_write(m), -EROFS);

	// Leaving out MS_RDONLY makes the mount writable again: the call states the wanted flags and
	// does not add to the old ones.
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/dir"), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
	EXPECT_EQ(mnt_want_write(m), 0);
	mnt_drop_write(m);
}

TEST_F(MountTest, RemountKeepsPropagationState)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "dir");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);
	host_vfs_bind_name("/dir", path{m, m->mnt_root});
	ASSERT_EQ(do_mount(nullptr, const_cast<char *>("/dir"), nullptr, MS_SHARED, nullptr), 0);
	ASSERT_TRUE(IS_MNT_SHARED(m));
	// The call names MS_NOSUID but not MS_SHARED, so the sharing can only come from the mount's
	// earlier state.
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/dir"), nullptr, MS_REMOUNT | MS_NOSUID, nullptr), 0);
	EXPECT_TRUE(IS_MNT_SHARED(m));
	EXPECT_TRUE(m->mnt_flags & MNT_NOSUID);
	// Without MS_BIND the request also reaches the file system, here once.
	EXPECT_EQ(host_vfs_remounts(), 1);
}

TEST_F(MountTest, ContainerTasksRemountOnlyTheirContainersMounts)
{
	ve_struct ct{};
	ct.veid = 101;
	dentry *host_dir = w.make_dentry(root_sb, root_sb->s_root, "host");
	dentry *ct_dir = w.make_dentry(root_sb, root_sb->s_root, "ct");
	vfsmount *host_m = new_fs_mount();
	ASSERT_EQ(mount_on(host_m, root_mnt, host_dir), 0);
	EXPECT_EQ(host_m->owner, 0u);

	// A mount's owner is the container running when it is made, so the switch comes before
	// new_fs_mount: host_m got 0 and ct_m gets 101.
	init_task.ve_task_info.exec_env = &ct;
	vfsmount *ct_m = new_fs_mount();
	EXPECT_EQ(ct_m->owner, 101u);
	ASSERT_EQ(mount_on(ct_m, root_mnt, ct_dir), 0);
	host_vfs_bind_name("/host", path{host_m, host_m->mnt_root});
	host_vfs_bind_name("/ct", path{ct_m, ct_m->mnt_root});

	// Changing the propagation type is refused just like a remount when the mount belongs to
	// someone else.
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/host"), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), -EPERM);
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/host"), nullptr, MS_PRIVATE, nullptr), -EPERM);
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/ct"), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
	// The rule is one-sided: the host may remount a container's mount. It also takes the task off
	// ct before that local goes away.
	init_task.ve_task_info.exec_env = &ve0;
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/ct"), nullptr, MS_REMOUNT, nullptr), 0);

	// Without the capability even the host, which succeeded just above, may neither remount nor
	// unmount.
	host_set_capable(false);
	EXPECT_EQ(do_mount(nullptr, const_cast<char *>("/ct"), nullptr, MS_REMOUNT, nullptr), -EPERM);
	EXPECT_EQ(sys_umount(const_cast<char *>("/ct"), 0), -EPERM);
}

TEST_F(MountTest, ExpiryNeedsTwoRequestsOnAnIdleMount)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "auto");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);
	host_vfs_bind_name("/auto", path{m, m->mnt_root});

	EXPECT_EQ(sys_umount(const_cast<char *>("/auto"), MNT_EXPIRE | MNT_DETACH), -EINVAL);
	// The first request only sets the mark and asks the caller to come again. The second finds the
	// mark still set and unmounts; a use in between is meant to clear it.
	EXPECT_EQ(sys_umount(const_cast<char *>("/auto"), MNT_EXPIRE), -EAGAIN);
	EXPECT_EQ(m->mnt_expiry_mark, 1);
	EXPECT_EQ(sys_umount(const_cast<char *>("/auto"), MNT_EXPIRE), 0);
	EXPECT_EQ(dir->d_mounted, 0);
	EXPECT_EQ(sys_umount(const_cast<char *>("/auto"), 16), -EINVAL);
}

TEST_F(MountTest, BusyMountIsRefusedUnlessDetached)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "busy");
	vfsmount *m = new_fs_mount();
	super_block *sb = m->mnt_sb;
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);
	host_vfs_bind_name("/busy", path{m, m->mnt_root});
	// The extra reference is what makes the mount busy. It also lets the test read m after the
	// detach.
	vfsmount *user = mntget(m);  // an open file on it

	EXPECT_EQ(sys_umount(const_cast<char *>("/busy"), 0), -EBUSY);
	// A detach takes the mount out of the tree at once and leaves the release to the last user:
	// the active count stays 2, one from creation and one from the mount, until the mntput below.
	EXPECT_EQ(sys_umount(const_cast<char *>("/busy"), MNT_DETACH), 0);
	EXPECT_EQ(m->mnt_ns, nullptr);
	EXPECT_EQ(dir->d_mounted, 0);
	EXPECT_EQ(VfsWorld::active(sb), 2);  // the open file keeps it alive
	mntput(user);
	EXPECT_EQ(VfsWorld::active(sb), 1);
}

TEST_F(MountTest, UnmountingTheRootRemountsItReadOnly)
{
	host_vfs_bind_name("/", path{root_mnt, root_sb->s_root});
	// The root cannot be taken away from under its tasks, so the call succeeds by remounting it
	// read-only, and the mount stays in its name space.
	EXPECT_EQ(sys_umount(const_cast<char *>("/"), 0), 0);
	EXPECT_EQ(host_vfs_remounts(), 1);
	EXPECT_EQ(host_vfs_last_remount_flags(), MS_RDONLY);
	EXPECT_EQ(root_mnt->mnt_ns, ns);
}

TEST_F(MountTest, BindMountsAndMoves)
{
	dentry *src_dir = w.make_dentry(root_sb, root_sb->s_root, "src");
	dentry *dst_dir = w.make_dentry(root_sb, root_sb->s_root, "dst");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, src_dir), 0);
	// The source lies below the root of m, so the bind can be told from a copy of the whole mount:
	// its root is sub.
	dentry *sub = w.make_dentry(m->mnt_sb, m->mnt_root, "sub");
	host_vfs_bind_name("/src", path{m, m->mnt_root});
	host_vfs_bind_name("/src/sub", path{m, sub});
	host_vfs_bind_name("/dst", path{root_mnt, dst_dir});

	// A read-only bind of a subdirectory: a view, the source file system unchanged.
	ASSERT_EQ(do_mount(const_cast<char *>("/src/sub"), const_cast<char *>("/dst"), nullptr, MS_BIND | MS_RDONLY,
			   nullptr),
		  0);
	path p = {root_mnt, dst_dir};
	vfsmount *b = lookup_mnt(&p);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->mnt_root, sub);
	EXPECT_EQ(b->mnt_sb, m->mnt_sb);
	EXPECT_TRUE(b->mnt_flags & MNT_READONLY);
	// The read-only flag belongs to the new mount alone; files remain writable through /src.
	EXPECT_FALSE(m->mnt_flags & MNT_READONLY);
	mntput(b);

	EXPECT_EQ(do_mount(const_cast<char *>(""), const_cast<char *>("/dst"), nullptr, MS_BIND, nullptr), -EINVAL);
	// From here on m may not be the source of a bind, although a directory inside it was bound a
	// moment ago.
	ASSERT_EQ(do_mount(nullptr, const_cast<char *>("/src"), nullptr, MS_UNBINDABLE, nullptr), 0);
	EXPECT_EQ(do_mount(const_cast<char *>("/src"), const_cast<char *>("/dst"), nullptr, MS_BIND, nullptr), -EINVAL);

	// Moving a mount below itself loops.
	EXPECT_EQ(do_mount(const_cast<char *>("/src"), const_cast<char *>("/src/sub"), nullptr, MS_MOVE, nullptr),
		  -ELOOP);
	EXPECT_EQ(do_mount(const_cast<char *>("/src/sub"), const_cast<char *>("/dst"), nullptr, MS_MOVE, nullptr),
		  -EINVAL);  // not the root of a mount
}

TEST_F(MountTest, NewNameSpaceCopiesTheTreeAndMovesRootAndWorkingDirectory)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "a");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);

	fs_struct fs{};
	rwlock_init(&fs.lock);
	// The record owns its references, as a task's would. copy_mnt_ns exchanges them for references
	// on the copied mounts.
	fs.root = {mntget(root_mnt), dget(root_sb->s_root)};
	fs.pwd = {mntget(m), dget(m->mnt_root)};

	mnt_namespace *copy = copy_mnt_ns(FORK_NEW_MOUNTS, ns, &fs);
	ASSERT_FALSE(IS_ERR(copy));
	ASSERT_NE(copy, ns);
	vfsmount *croot = copy->root;
	EXPECT_NE(croot, root_mnt);
	EXPECT_EQ(croot->mnt_sb, root_sb);
	EXPECT_EQ(fs.root.mnt, croot);
	ASSERT_FALSE(list_empty(&croot->mnt_mounts));
	vfsmount *cm = list_first_entry(&croot->mnt_mounts, vfsmount, mnt_child);
	// Only the mounts are duplicated; both trees show the same super blocks.
	EXPECT_EQ(cm->mnt_sb, m->mnt_sb);
	EXPECT_EQ(cm->mnt_ns, copy);
	EXPECT_EQ(fs.pwd.mnt, cm);
	EXPECT_EQ(VfsWorld::refs(m), 1);  // the old pwd reference was dropped
	// The mount point is one dentry shared by both trees, so it counts a mount from each: 2.
	EXPECT_EQ(dir->d_mounted, 2);

	// The paths now hold the copy's mounts and are let go first. Dropping the name space then
	// unmounts the copy, and the count on dir goes from 2 to 1.
	path_put(&fs.root);
	path_put(&fs.pwd);
	put_mnt_ns(copy);
	EXPECT_EQ(dir->d_mounted, 1);

	// Without the flag the same name space comes back with one more reference, which the caller
	// has to put, and no fs record is needed.
	mnt_namespace *same = copy_mnt_ns(0, ns, nullptr);
	EXPECT_EQ(same, ns);
	put_mnt_ns(same);
}

TEST_F(MountTest, NamespaceBundleCopiesTheTreeOnRequestAndFreeingUnmountsTheCopy)
{
	// A static initialiser runs only on the first pass, so repeating the test in one process does
	// not create the cache again.
	static const bool cache_ready = nsproxy_cache_init() == 0;
	ASSERT_TRUE(cache_ready);
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "b");
	vfsmount *m = new_fs_mount();
	ASSERT_EQ(mount_on(m, root_mnt, dir), 0);
	fs_struct fs{};
	rwlock_init(&fs.lock);
	fs.root = {mntget(root_mnt), dget(root_sb->s_root)};
	fs.pwd = {mntget(root_mnt), dget(root_sb->s_root)};
	// Compared as a difference, so the test does not depend on how many users the name space
	// already has.
	int ns_refs = ns->count.counter;

	// A new UTS name space alone leaves the mounts shared: the bundle takes one reference on ns
	// and gives it back when freed.
	struct nsproxy *shared = create_new_namespaces(FORK_NEW_UTS, current, &fs);
	ASSERT_FALSE(IS_ERR(shared));
	EXPECT_EQ(shared->mnt_ns, ns);
	EXPECT_EQ(ns->count.counter, ns_refs + 1);
	free_nsproxy(shared);
	EXPECT_EQ(ns->count.counter, ns_refs);

	struct nsproxy *fresh = create_new_namespaces(FORK_NEW_MOUNTS, current, &fs);
	ASSERT_FALSE(IS_ERR(fresh));
	ASSERT_NE(fresh->mnt_ns, ns);
	EXPECT_EQ(fs.root.mnt, fresh->mnt_ns->root);
	EXPECT_EQ(dir->d_mounted, 2);
	path_put(&fs.root);
	path_put(&fs.pwd);
	// The bundle holds the only reference on its own name space, so freeing it unmounts the copied
	// tree; ns itself is unchanged.
	free_nsproxy(fresh);
	EXPECT_EQ(dir->d_mounted, 1);
	EXPECT_EQ(ns->count.counter, ns_refs);
}

TEST_F(MountTest, NewMountsComeFromTheTypeRegistry)
{
	dentry *dir = w.make_dentry(root_sb, root_sb->s_root, "new");
	host_vfs_bind_name("/new", path{root_mnt, dir});
	// With no flags the call asks for a new mount, which cannot be made without a type.
	EXPECT_EQ(do_mount(const_cast<char *>("none"), const_cast<char *>("/new"), nullptr, 0, nullptr), -EINVAL);
	EXPECT_EQ(do_mount(const_cast<char *>("none"), const_cast<char *>("/new"), const_cast<char *>("nosuch"), 0,
			   nullptr),
		  -ENODEV);
	EXPECT_EQ(do_mount(const_cast<char *>("none"), const_cast<char *>(""), const_cast<char *>("x"), 0, nullptr),
		  -EINVAL);
	// Nothing registers the type "x" here either, yet the answer is -ENOENT and not -ENODEV: the
	// mount point is looked up before the type.
	EXPECT_EQ(do_mount(const_cast<char *>("none"), const_cast<char *>("/nowhere"), const_cast<char *>("x"), 0,
			   nullptr),
		  -ENOENT);
}

TEST_F(MountTest, MountCallCopiesItsArguments)
{
	// The first page stands for memory that faults.
	EXPECT_EQ(sys_mount(nullptr, reinterpret_cast<char *>(16), nullptr, 0, nullptr), -EFAULT);
	EXPECT_EQ(sys_mount(nullptr, const_cast<char *>("/x"), reinterpret_cast<char *>(16), 0, nullptr), -EFAULT);
	// The copy is limited to one page; 5000 characters pass 4096 with no end in sight, so the
	// string is refused and not cut short.
	std::string long_type(5000, 'a');
	EXPECT_EQ(sys_mount(nullptr, const_cast<char *>("/x"), long_type.data(), 0, nullptr), -EINVAL);
	EXPECT_EQ(sys_mount(nullptr, const_cast<char *>("/x"), const_cast<char *>("t"), 0, reinterpret_cast<void *>(16)),
		  -EFAULT);
	// With every argument readable the call gets past the copying and fails only because "/x"
	// leads nowhere.
	EXPECT_EQ(sys_mount(nullptr, const_cast<char *>("/x"), const_cast<char *>("t"), 0, nullptr), -ENOENT);
}

TEST_F(MountTest, PinsTurnBackIntoReferences)
{
	vfsmount *m = new_fs_mount();
	super_block *sb = m->mnt_sb;
	mnt_pin(m);
	mntput(m);  // the last reference: the pin becomes one instead
	EXPECT_EQ(VfsWorld::refs(m), 1);
	EXPECT_EQ(m->mnt_pinned, 0);
	EXPECT_EQ(VfsWorld::active(sb), 2);
	// The pin is spent, so this time the mount really goes and gives up its active reference.
	mntput(m);
	EXPECT_EQ(VfsWorld::active(sb), 1);
}

// What the pinned-mount test mounts, and how often.
super_block *pin_sb;
// Both are globals because the lambda in the test captures nothing and could not reach local
// variables.
int pin_mounts;

TEST_F(MountTest, PinnedMountIsSharedByItsUsersAndDroppedByTheLast)
{
	file_system_type *pt = w.make_type("pinfs");
	pin_sb = w.make_sb(pt);
	pin_mounts = 0;
	// Stands in for the kernel's own mount call, checks what simple_pin_fs passes and counts how
	// often it is reached.
	host_vfs_set_kern_mount([](const char *type, int flags, const char *name, void *) {
		EXPECT_STREQ(type, "pinfs");
		EXPECT_STREQ(name, "pinfs");
		EXPECT_EQ(flags, 0);
		pin_mounts++;
		return init_world().make_mount(pin_sb, name);
	});

	// A null mount and a zero count are the state before the first user; the two belong together
	// and are changed only by the pin and release calls.
	vfsmount *pinned = nullptr;
	int count = 0;
	ASSERT_EQ(simple_pin_fs(pt, &pinned, &count), 0);
	ASSERT_NE(pinned, nullptr);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(VfsWorld::refs(pinned), 1);
	ASSERT_EQ(simple_pin_fs(pt, &pinned, &count), 0);
	EXPECT_EQ(pin_mounts, 1);  // the second user shares the first mount
	EXPECT_EQ(count, 2);
	EXPECT_EQ(VfsWorld::refs(pinned), 2);

	// An extra reference, so that the mount can still be examined after the last release sets
	// pinned to null. The count goes from 3 to 2 and then to 1.
	vfsmount *m = mntget(pinned);
	simple_release_fs(&pinned, &count);
	EXPECT_EQ(count, 1);
	EXPECT_EQ(pinned, m);
	EXPECT_EQ(VfsWorld::refs(m), 2);
	simple_release_fs(&pinned, &count);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(pinned, nullptr);
	EXPECT_EQ(VfsWorld::refs(m), 1);
	int active = VfsWorld::active(pin_sb);
	mntput(m);
	EXPECT_EQ(VfsWorld::active(pin_sb), active - 1);

	// A mount that fails is reported and pins nothing.
	host_vfs_set_kern_mount([](const char *, int, const char *, void *) {
		return static_cast<vfsmount *>(ERR_PTR(-ENOMEM));
	});
	EXPECT_EQ(simple_pin_fs(pt, &pinned, &count), -ENOMEM);
	EXPECT_EQ(pinned, nullptr);
	EXPECT_EQ(count, 0);
}

}  // namespace
