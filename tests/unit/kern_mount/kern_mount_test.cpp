// Stand-alone mounts of a type (by record or by name with a subtype), the option text ramfs
// keeps for the mount tables, a container's private copy of a type going away, and fsync of a
// file of a simple file system.
#include "ramfs_world.h"

#include <string>

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/libfs.h>
#include <quorv/mnt_namespace.h>
#include <quorv/nsproxy.h>
#include <quorv/seq_file.h>

namespace {

// recording_get_sb overwrites both on each call, so a test reads them right after the mount it
// checks. last_name keeps only the pointer, so the name passed in must outlive that check.
int last_flags;
const char *last_name;

// ramfs under another name: records what it was mounted with.
int recording_get_sb(file_system_type *type, int flags, const char *name, void *data, vfsmount *mnt)
{
	last_flags = flags;
	last_name = name;
	return get_sb_nodev(type, flags, data, ramfs_fill_super, mnt);
}

// Fails before there is a superblock, so the mount call has nothing to return but this error.
int failing_get_sb(file_system_type *, int, const char *, void *, vfsmount *) { return -ENOSPC; }

// The superblock hangs on mnt only once the inner mount has succeeded, so the size is changed
// after that and an error passes through untouched.
int huge_get_sb(file_system_type *type, int flags, const char *name, void *data, vfsmount *mnt)
{
	int err = recording_get_sb(type, flags, name, data, mnt);
	if (!err)
		mnt->mnt_sb->s_maxbytes = -1;
	return err;
}

class KernMountTest : public RamfsWorld {
protected:
	// The types leave the kernel's list before the fixture's destructor frees them; otherwise the
	// list would point at freed memory.
	void TearDown() override
	{
		for (file_system_type *t : registered)
			unregister_filesystem(t);
		RamfsWorld::TearDown();
	}
	// Registers a ramfs-like type that differs only in name, flags and get_sb. The name is kept by
	// pointer, so callers pass string literals.
	file_system_type *add_type(const char *name, int fs_flags,
				   int (*get_sb)(file_system_type *, int, const char *, void *, vfsmount *))
	{
		// Held through unique_ptr so that the record stays at one address when the vector grows;
		// the kernel's list links the record itself.
		types.push_back(std::make_unique<file_system_type>());
		file_system_type *t = types.back().get();
		t->name = name;
		t->fs_flags = fs_flags;
		t->get_sb = get_sb;
		t->kill_sb = ramfs_kill_sb;
		EXPECT_EQ(register_filesystem(t), 0);
		registered.push_back(t);
		return t;
	}
	// Calls the superblock's own show_options with a hand-made seq_file over a stack buffer. The
	// length comes from s.count, and the text must fit in 256 bytes.
	static std::string show_options(vfsmount *m)
	{
		char buf[256] = {};
		seq_file s{};
		s.buf = buf;
		s.size = sizeof(buf);
		EXPECT_EQ(m->mnt_sb->s_op->show_options(&s, m), 0);
		return std::string(buf, s.count);
	}

	std::vector<std::unique_ptr<file_system_type>> types;
	std::vector<file_system_type *> registered;
};

TEST_F(KernMountTest, NamedMountsTakeTheSubtypeAfterTheDot)
{
	add_type("subfs", FS_HAS_SUBTYPE, recording_get_sb);
	add_type("plainfs", 0, recording_get_sb);
	struct {
		const char *type;
		int err;              // 0: mounted
		// An empty string means the type takes subtypes but none was named; nullptr on a
		// successful row means s_subtype must stay null. "subfs.fuse" is looked up as "subfs" and
		// leaves "fuse", while "plainfs.x" is refused because plainfs lacks FS_HAS_SUBTYPE.
		const char *subtype;  // of the mounted instance
	} cases[] = {
		{"subfs.fuse", 0, "fuse"},
		{"subfs", 0, ""},
		{"subfs.", -EINVAL, nullptr},
		{"plainfs.x", -ENODEV, nullptr},
		{"plainfs", 0, nullptr},
		{"nosuchfs", -ENODEV, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		vfsmount *m = do_kern_mount(c.type, 0, "dev", nullptr);
		if (c.err) {
			EXPECT_EQ(PTR_ERR(m), c.err);
			continue;
		}
		ASSERT_FALSE(IS_ERR(m));
		EXPECT_STREQ(last_name, "dev");
		// A mount not yet attached anywhere is its own parent and sits on its own root.
		EXPECT_EQ(m->mnt_parent, m);
		EXPECT_EQ(m->mnt_mountpoint, m->mnt_root);
		if (c.subtype)
			EXPECT_STREQ(m->mnt_sb->s_subtype, c.subtype);
		else
			EXPECT_EQ(m->mnt_sb->s_subtype, nullptr);
		// s_umount was given back: the instance can be taken again.
		EXPECT_TRUE(down_write_trylock(&m->mnt_sb->s_umount));
		// Released before mntput, since dropping the last reference shuts the superblock down,
		// which takes s_umount again.
		up_write(&m->mnt_sb->s_umount);
		mntput(m);
	}
}

TEST_F(KernMountTest, TypeMountsReportFailuresAndOddSizes)
{
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(nullptr, 0, "x", nullptr)), -ENODEV);
	file_system_type *bad = add_type("badfs", 0, failing_get_sb);
	EXPECT_EQ(PTR_ERR(vfs_kern_mount(bad, 0, "x", nullptr)), -ENOSPC);

	file_system_type *huge = add_type("hugefs", 0, huge_get_sb);
	// Emptied first so that the warning found below can only come from this mount.
	host_log_clear();
	// The caller gives neither flags nor a device name: MS_KERNMOUNT and the type's own name are
	// filled in for it.
	vfsmount *m = kern_mount_data(huge, nullptr);
	ASSERT_FALSE(IS_ERR(m));
	EXPECT_EQ(last_flags, MS_KERNMOUNT);
	EXPECT_STREQ(last_name, "hugefs");
	EXPECT_STREQ(m->mnt_devname, "hugefs");
	EXPECT_NE(host_log().find("hugefs set sb->s_maxbytes to negative value (-1)\n"), std::string::npos);
	mntput(m);
}

TEST_F(KernMountTest, RamfsShowsItsMountOptionsEscaped)
{
	struct {
		const char *data;
		// Non-empty options come out with a leading comma. A space becomes \040 and a backslash
		// \134, because mount tables separate their fields with spaces.
		const char *shown;
	} cases[] = {
		{nullptr, ""},
		{"", ""},
		{"mode=1777,size=big", ",mode=1777,size=big"},
		{"a b\\c", ",a\\040b\\134c"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.data ? c.data : "(none)");
		// A writable copy, because ramfs cuts the option string apart while parsing; the full text
		// must still be shown afterwards.
		char data[64] = {};
		if (c.data)
			strcpy(data, c.data);
		vfsmount *m = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", c.data ? data : nullptr);
		ASSERT_FALSE(IS_ERR(m));
		EXPECT_EQ(show_options(m), c.shown);
		mntput(m);
	}
}

TEST_F(KernMountTest, DroppingAContainerCopyUnmountsItsInstances)
{
	ve_struct ve101{};
	ve101.veid = 101;
	ve101.counter.counter = 1;  // the container's own hold

	file_system_type *copy = nullptr;
	vfsmount *internal = nullptr;
	ASSERT_EQ(register_ve_fs_type(&ve101, &ramfs_fs_type, &copy, &internal), 0);
	ASSERT_NE(copy, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(internal));
	EXPECT_EQ(copy->proto, &ramfs_fs_type);
	EXPECT_EQ(copy->owner_env, &ve101);
	EXPECT_GT(ve101.counter.counter, 1);

	// The container sees its copy under the host type's name; the host does not.
	current->ve_task_info.exec_env = &ve101;
	file_system_type *seen = get_fs_type("ramfs");
	// EXPECT rather than ASSERT, so that a mismatch does not leave the test with exec_env still
	// pointing at the local ve101.
	EXPECT_EQ(seen, copy);
	if (seen)
		put_filesystem(seen);
	current->ve_task_info.exec_env = &ve0;
	seen = get_fs_type("ramfs");
	EXPECT_EQ(seen, &ramfs_fs_type);
	if (seen)
		put_filesystem(seen);

	// An instance of the copy mounted in the caller's name space.
	mnt_namespace *ns = current->nsproxy->mnt_ns;
	path where = {ns->root, ns->root->mnt_root};
	// Keeps the mount point valid for the lookups on both sides of the unregistering; path_put
	// below gives it back.
	path_get(&where);
	vfsmount *m = vfs_kern_mount(copy, 0, "ramfs", nullptr);
	ASSERT_FALSE(IS_ERR(m));
	// The name space takes over the reference to m, so there is no mntput for it here.
	ASSERT_EQ(do_add_mount(m, &where, 0, nullptr), 0);
	vfsmount *found = lookup_mnt(&where);
	EXPECT_EQ(found, m);
	if (found)
		mntput(found);

	// Takes down the attached instance as well as the internal mount, so m must not be used from
	// here on.
	unregister_ve_fs_type(copy, internal);
	EXPECT_EQ(lookup_mnt(&where), nullptr);
	current->ve_task_info.exec_env = &ve101;
	// The container does not fall back to the host's ramfs once its copy is gone.
	EXPECT_EQ(get_fs_type("ramfs"), nullptr);
	current->ve_task_info.exec_env = &ve0;
	EXPECT_EQ(ve101.counter.counter, 1);
	path_put(&where);
	kfree(copy);
}

TEST_F(KernMountTest, SimpleFsyncWritesTheInodeOnlyWhenItsStateAsks)
{
	ASSERT_EQ(sys_mknod("/f", S_IFREG | 0644, 0), 0);
	path p;
	ASSERT_EQ(kern_path("/f", 0, &p), 0);
	inode *in = p.dentry->d_inode;
	struct {
		// The rows share one inode and their order matters: the second leaves I_DIRTY_SYNC set,
		// and the full sync of the third clears it.
		int dirty;  // what was dirtied before the call
		int datasync;
		bool stays_dirty;
	} cases[] = {
		{0, 0, false},
		{I_DIRTY_SYNC, 1, true},  // only times changed: datasync leaves them
		{I_DIRTY_SYNC, 0, false},
		{I_DIRTY_DATASYNC, 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.dirty << " datasync " << c.datasync);
		if (c.dirty)
			__mark_inode_dirty(in, c.dirty);
		EXPECT_EQ(simple_fsync(nullptr, p.dentry, c.datasync), 0);
		EXPECT_EQ((in->i_state & I_DIRTY) != 0, c.stays_dirty);
	}
	// Drops whatever a failed row left dirty before the inode is let go.
	in->i_state &= ~I_DIRTY;
	path_put(&p);
}

}  // namespace
