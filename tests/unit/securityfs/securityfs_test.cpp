// securityfs: entries made before any mount show in every later one, names are unique, modes
// keep only their permission bits, and removal balances the internal mount's pin.
#include "ramfs_world.h"

#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/kobject.h>
#include <quorv/securityfs.h>

namespace {

// Tests create entries through the kernel-side calls, then inspect them directly or through a
// mount of their own. SetUp registers the file system on top of RamfsWorld and looks up its type,
// which mount_fs needs; TearDown undoes this in reverse before the base class goes. A test must
// balance what it takes: dput for a dentry from find, mntput for a mount, and securityfs_remove
// for an entry, which also releases its pin on the internal mount.
class SecurityfsTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
		ASSERT_EQ(securityfs_init(), 0);
		type = get_fs_type("securityfs");
		ASSERT_NE(type, nullptr);
	}
	void TearDown() override
	{
		put_filesystem(type);
		unregister_filesystem(type);
		kobject_put(security_kobj);
		RamfsWorld::TearDown();
	}
	// A fresh user-space mount.
	vfsmount *mount_fs()
	{
		vfsmount *m = vfs_kern_mount(type, 0, "securityfs", nullptr);
		EXPECT_FALSE(IS_ERR(m));
		return m;
	}
	// lookup_one_len needs the directory's mutex held. A missing name gives a dentry without an
	// inode, not an error, so callers check d_inode as well as IS_ERR. The caller owns the
	// reference.
	static dentry *find(dentry *dir, const char *name)
	{
		mutex_lock(&dir->d_inode->i_mutex);
		dentry *d = lookup_one_len(name, dir, (int)strlen(name));
		mutex_unlock(&dir->d_inode->i_mutex);
		return d;
	}

	file_system_type *type = nullptr;
};

TEST_F(SecurityfsTest, EntryMadeBeforeTheMountShowsAfterIt)
{
	// Never read: only its address matters, as the entry's private pointer.
	int data;
	dentry *f = securityfs_create_file("policy", S_IFREG | 0600, nullptr, &data, nullptr);
	ASSERT_FALSE(IS_ERR(f));
	vfsmount *m = mount_fs();
	EXPECT_EQ(m->mnt_sb->s_magic, (unsigned long)SECURITYFS_MAGIC);
	dentry *seen = find(m->mnt_root, "policy");
	ASSERT_FALSE(IS_ERR(seen));
	ASSERT_NE(seen->d_inode, nullptr);
	// The same inode, not a copy: the new mount shares the superblock on which the entry was made.
	EXPECT_EQ(seen->d_inode, f->d_inode);
	EXPECT_EQ(seen->d_inode->i_private, &data);
	// The dentry reference goes before the mount it was reached through.
	dput(seen);
	mntput(m);
	securityfs_remove(f);
}

TEST_F(SecurityfsTest, SecondCreateOfANameFails)
{
	dentry *dir = securityfs_create_dir("lsm", nullptr);
	ASSERT_FALSE(IS_ERR(dir));
	dentry *f = securityfs_create_file("f", S_IFREG | 0644, dir, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(f));
	EXPECT_EQ(PTR_ERR(securityfs_create_file("f", S_IFREG | 0644, dir, nullptr, nullptr)), -EEXIST);
	EXPECT_EQ(PTR_ERR(securityfs_create_dir("lsm", nullptr)), -EEXIST);
	// An empty directory already counts 2, and neither the file nor the refused creates add a
	// link.
	EXPECT_EQ(dir->d_inode->i_nlink, 2u);
	securityfs_remove(f);
	// The name is free again once removed.
	f = securityfs_create_file("f", S_IFREG | 0644, dir, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(f));
	securityfs_remove(f);
	// The directory goes last, as it has to be empty to be removed.
	securityfs_remove(dir);
}

// Both are full modes, type bits included. A request without type bits makes a regular file.
struct ModeCase {
	umode_t asked, made;
};

const ModeCase mode_cases[] = {
	{S_IFREG | 0644, S_IFREG | 0644},
	{S_IFREG | 07777, S_IFREG | 07777},
	{0600, S_IFREG | 0600},
	{S_IFCHR | 0600, S_IFREG | 0600},  // only directories and regular files
	{S_IFDIR | 0755, S_IFDIR | 0755},
	{S_IFDIR | 07777, S_IFDIR | 01777},  // no set-id bits on a directory
};

TEST_F(SecurityfsTest, ModesKeepTheirPermissionBits)
{
	for (const ModeCase &c : mode_cases) {
		// The trace prints the mode in decimal, so S_IFREG | 0644 appears as 33188.
		SCOPED_TRACE(c.asked);
		dentry *d = securityfs_create_file("x", c.asked, nullptr, nullptr, nullptr);
		ASSERT_FALSE(IS_ERR(d));
		EXPECT_EQ(d->d_inode->i_mode, c.made);
		// Each round reuses the name "x", so leaving it in place would make the next create fail
		// with -EEXIST.
		securityfs_remove(d);
	}
}

TEST_F(SecurityfsTest, DefaultOperationsReadNothingAndTakeEverything)
{
	int data;
	dentry *d = securityfs_create_file("ctl", S_IFREG | 0600, nullptr, &data, nullptr);
	ASSERT_FALSE(IS_ERR(d));
	// The operations are called straight from the inode with a file on the stack, so no mount or
	// real open is involved.
	const file_operations *fops = d->d_inode->i_fop;
	file f{};
	ASSERT_EQ(fops->open(d->d_inode, &f), 0);
	// open hands the creator's pointer on to the file, where a caller's own operations can find
	// it.
	EXPECT_EQ(f.private_data, &data);
	char buf[8];
	loff_t pos = 0;
	// Zero means end of file; the write below reports its full count, so a writer does not retry.
	EXPECT_EQ(fops->read(&f, buf, sizeof(buf), &pos), 0);
	EXPECT_EQ(fops->write(&f, buf, sizeof(buf), &pos), (ssize_t)sizeof(buf));
	securityfs_remove(d);
}

TEST_F(SecurityfsTest, RemovingNothingOrAnErrorDoesNothing)
{
	dentry *keep = securityfs_create_file("keep", S_IFREG | 0600, nullptr, nullptr, nullptr);
	ASSERT_FALSE(IS_ERR(keep));
	securityfs_remove(nullptr);
	// A failed create returns such a pointer, so its result can be passed to remove unchecked.
	securityfs_remove(ERR_PTR(-EEXIST));
	// The pin still held by keep: a mount sees it.
	vfsmount *m = mount_fs();
	dentry *seen = find(m->mnt_root, "keep");
	ASSERT_FALSE(IS_ERR(seen));
	EXPECT_NE(seen->d_inode, nullptr);
	dput(seen);
	mntput(m);
	securityfs_remove(keep);
}

}  // namespace
