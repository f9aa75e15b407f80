// ramfs and rootfs: mounting with options, creating nodes through the directory operations,
// listing a directory, removing entries, and tearing an instance down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vfs_services_host.h"
#include "vfs_world.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/exportfs.h>
#include <quorv/libfs.h>
#include <quorv/shmem_fs.h>

namespace {

// The result points at s itself, so s must outlive it; the tests pass string literals. The hash is
// taken over exactly the bytes that len counts, because the dentry cache finds a name by hash
// first and a differing hash would miss an equal name.
qstr name_of(const char *s)
{
	qstr q;
	q.name = reinterpret_cast<const unsigned char *>(s);
	q.len = (unsigned)strlen(s);
	q.hash = full_name_hash(q.name, q.len);
	return q;
}

// Each test has to give back every dentry, inode and super block it takes, since TearDown compares
// the global counters with the values saved in SetUp. The baseline is read after init_ramfs_fs, so
// nothing that call leaves behind counts as a leak.
class RamfsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		ASSERT_EQ(init_ramfs_fs(), 0);
		base_dentries = dentry_stat.nr_dentry;
		base_inodes = inodes_stat.nr_inodes;
	}
	void TearDown() override
	{
		// Waits for queued RCU callbacks, so that objects freed through them are already off the
		// counters compared next.
		rcu_barrier();
		EXPECT_EQ(dentry_stat.nr_dentry, base_dentries);
		EXPECT_EQ(inodes_stat.nr_inodes, base_inodes);
		EXPECT_TRUE(list_empty(&super_blocks));
		vfs_world_down();
	}
	// Gives the mounted instance, or null with the error kept in last_err. The options go through
	// a writable copy that holds at most 63 characters, and null options are passed on as null
	// instead of as an empty string. The caller ends the mount with deactivate_super.
	super_block *mount(const char *opts, file_system_type *t = &ramfs_fs_type)
	{
		char buf[64] = {};
		if (opts)
			strcpy(buf, opts);
		int err = t->get_sb(t, 0, t->name, opts ? buf : nullptr, nullptr);
		if (err) {
			last_err = err;
			return nullptr;
		}
		super_block *sb = host_last_attached_sb();
		// get_sb hands the super block back with s_umount held for writing; it has to be released
		// here or the later deactivate_super would block on it.
		up_write(&sb->s_umount);
		return sb;
	}
	// Walks one name as the path walk will: a cached dentry or a lookup through the directory.
	dentry *walk(dentry *dir, const char *n)
	{
		qstr q = name_of(n);
		dentry *d = d_lookup(dir, &q);
		if (d)
			return d;
		d = d_alloc(dir, &q);
		dentry *r = dir->d_inode->i_op->lookup(dir->d_inode, d, nullptr);
		// Null from lookup means that the dentry passed in is the one in use. On both paths the
		// caller owns one reference and drops it with dput.
		EXPECT_EQ(r, nullptr);
		return d;
	}
	int base_dentries = 0, base_inodes = 0, last_err = 0;
};

TEST_F(RamfsTest, MountOptionsSetTheRootMode)
{
	// In the third row the empty option between the two commas and the unknown names are skipped,
	// and mode=700 still takes effect.
	struct Case {
		const char *opts;
		int err;
		umode_t mode;
	} cases[] = {
		{nullptr, 0, 0755},
		{"mode=1777", 0, 01777},
		{"size=10,mode=700,,nosuid", 0, 0700},
		{"mode=9", 0, 0755},  // not an octal number: an unknown option, ignored
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.opts ? c.opts : "(none)");
		super_block *sb = mount(c.opts);
		if (c.err) {
			EXPECT_EQ(sb, nullptr);
			EXPECT_EQ(last_err, c.err);
			continue;
		}
		ASSERT_NE(sb, nullptr);
		EXPECT_EQ(sb->s_magic, (unsigned long)RAMFS_MAGIC);
		EXPECT_EQ(sb->s_maxbytes, 0x7ffffffffffLL);
		EXPECT_EQ(sb->s_root->d_inode->i_mode, S_IFDIR | c.mode);
		EXPECT_EQ(sb->s_root->d_inode->i_nlink, 2u);
		deactivate_super(sb);
	}
}

TEST_F(RamfsTest, RootfsMountsAreNotForUsers)
{
	super_block *sb = mount(nullptr, &rootfs_fs_type);
	ASSERT_NE(sb, nullptr);
	// Both instances are alive at once, which shows that the flag belongs to the rootfs mount and
	// does not reach a plain ramfs mount.
	EXPECT_TRUE(sb->s_flags & MS_NOUSER);
	super_block *r = mount(nullptr);
	EXPECT_FALSE(r->s_flags & MS_NOUSER);
	deactivate_super(r);
	deactivate_super(sb);
}

// Directory listing callback: ctx is the vector to fill, and name is taken by its length, not up
// to a terminator. An entry is stored as "name:type", with 4 for a directory and 2 for a character
// device. Returning 0 asks for the next entry.
int collect(void *ctx, const char *name, int len, loff_t, u64, unsigned type)
{
	static_cast<std::vector<std::string> *>(ctx)->push_back(std::string(name, len) + ":" +
								 std::to_string(type));
	return 0;
}

TEST_F(RamfsTest, TreeIsBuiltListedAndTornDown)
{
	super_block *sb = mount(nullptr);
	ASSERT_NE(sb, nullptr);
	dentry *root = sb->s_root;
	inode *dir = root->d_inode;

	dentry *sub = walk(root, "sub");
	EXPECT_EQ(sub->d_inode, nullptr);
	// The lookup left a dentry without an inode; mkdir attaches the new inode to that same dentry.
	// The parent goes from 2 links to 3 through the ".." of the new directory.
	ASSERT_EQ(dir->i_op->mkdir(dir, sub, 0755), 0);
	EXPECT_EQ(dir->i_nlink, 3u);
	dentry *reg = walk(sub, "file");
	ASSERT_EQ(sub->d_inode->i_op->create(sub->d_inode, reg, 0644, nullptr), 0);
	EXPECT_EQ(reg->d_inode->i_mode, S_IFREG | 0644);
	dentry *dev = walk(root, "null");
	ASSERT_EQ(dir->i_op->mknod(dir, dev, S_IFCHR | 0666, MKDEV(1, 3)), 0);
	EXPECT_EQ(dev->d_inode->i_rdev, MKDEV(1, 3));
	dentry *link = walk(root, "link");
	EXPECT_EQ(dir->i_op->symlink(dir, link, "sub/file"), -ENOSYS);  // no page cache yet

	file st = {};
	st.f_path.dentry = root;
	ASSERT_EQ(dcache_dir_open(dir, &st), 0);
	std::vector<std::string> names;
	ASSERT_EQ(dcache_readdir(&st, &names, collect), 0);
	// After the two dot entries the newest comes first, so "null" precedes "sub". "link" got no
	// inode and is left out, and "file" belongs to the subdirectory.
	EXPECT_EQ(names, (std::vector<std::string>{".:4", "..:4", "null:2", "sub:4"}));
	dcache_dir_close(dir, &st);

	EXPECT_EQ(dir->i_op->rmdir(dir, sub), -ENOTEMPTY);
	inode *subdir = sub->d_inode;
	EXPECT_EQ(subdir->i_op->unlink(subdir, reg), 0);
	// unlink leaves the dentry with its inode, so d_delete has to follow before the rmdir below
	// can find the directory empty. The dput then returns the reference from walk.
	d_delete(reg);
	dput(reg);
	EXPECT_EQ(dir->i_op->rmdir(dir, sub), 0);
	EXPECT_EQ(dir->i_nlink, 2u);
	d_delete(sub);
	dput(sub);
	dput(dev);
	dput(link);
	deactivate_super(sb);  // the pinned device node goes with the instance
}

TEST_F(RamfsTest, SetGroupIdDirectoriesPassTheirGroupOn)
{
	super_block *sb = mount(nullptr);
	ASSERT_NE(sb, nullptr);
	inode *dir = sb->s_root->d_inode;
	dir->i_mode |= S_ISGID;
	dir->i_gid = 77;
	dentry *d = walk(sb->s_root, "d");
	dentry *f = walk(sb->s_root, "f");
	ASSERT_EQ(dir->i_op->mkdir(dir, d, 0755), 0);
	ASSERT_EQ(dir->i_op->create(dir, f, 0644, nullptr), 0);
	// Both children take group 77 from the parent, but only the directory also takes the
	// set-group-ID bit, so that it passes the group on in turn.
	EXPECT_EQ(d->d_inode->i_gid, 77u);
	EXPECT_TRUE(d->d_inode->i_mode & S_ISGID);
	EXPECT_EQ(f->d_inode->i_gid, 77u);
	EXPECT_FALSE(f->d_inode->i_mode & S_ISGID);
	dput(d);
	dput(f);
	deactivate_super(sb);
}


// The tmpfs file handle works on any in-memory inode: encoding hashes the inode so that the
// handle finds it again; a handle of another generation, or too short, finds nothing.
TEST_F(RamfsTest, MemoryFileHandlesFindTheirDentryAgain)
{
	super_block *sb = mount(nullptr);
	ASSERT_NE(sb, nullptr);
	inode *dir = sb->s_root->d_inode;
	dentry *f = walk(sb->s_root, "f");
	ASSERT_EQ(dir->i_op->create(dir, f, 0644, nullptr), 0);
	f->d_inode->i_generation = 0x1234;

	u32 fh[4] = {};
	// The length counts 32-bit words, going in as the room available and coming out as the words
	// used: 2 is too little, while 4 is enough and comes back as 3.
	int len = 2;
	EXPECT_EQ(shmem_encode_fh(f, fh, &len, 0), FILEID_INVALID);
	len = 4;
	ASSERT_EQ(shmem_encode_fh(f, fh, &len, 0), 1);
	EXPECT_EQ(len, 3);
	EXPECT_EQ(fh[0], 0x1234u);
	EXPECT_EQ(fh[1], (u32)f->d_inode->i_ino);
	EXPECT_EQ(fh[2], 0u);
	ASSERT_EQ(shmem_encode_fh(f, fh, &len, 0), 1);  // a second handle hashes nothing twice

	// The arguments 3 and 1 are the length and type that encoding returned. A dentry found this
	// way carries its own reference, dropped below apart from the one walk gave.
	dentry *found = shmem_fh_to_dentry(sb, reinterpret_cast<fid *>(fh), 3, 1);
	EXPECT_EQ(found, f);
	if (found)
		dput(found);
	EXPECT_EQ(shmem_fh_to_dentry(sb, reinterpret_cast<fid *>(fh), 2, 1), nullptr);
	// The generation is one too high, 0x1235 instead of 0x1234, while the inode number still
	// matches.
	u32 stale[3] = {fh[0] + 1, fh[1], 0};
	EXPECT_EQ(shmem_fh_to_dentry(sb, reinterpret_cast<fid *>(stale), 3, 1), nullptr);
	u32 high[3] = {fh[0], fh[1], 1};
	EXPECT_EQ(shmem_fh_to_dentry(sb, reinterpret_cast<fid *>(high), 3, 1), nullptr);
	EXPECT_EQ(PTR_ERR(shmem_get_parent(f)), -ESTALE);

	EXPECT_EQ(dir->i_op->unlink(dir, f), 0);
	d_delete(f);
	dput(f);
	deactivate_super(sb);
}

}  // namespace
