// Path names: relative to the task's root across mounts, unlinked files, names that do not
// fit, files outside a container's root, names of their own, and the working directory.
#include "../mount/vfs_world.h"

#include <quorv/errno.h>
#include <quorv/path.h>

namespace {

class DPathTest : public MountTest {
protected:
	void SetUp() override
	{
		MountTest::SetUp();
		usr = w.make_dentry(root_sb, root_sb->s_root, "usr");
		m = new_fs_mount("data");
		ASSERT_EQ(mount_on(m, root_mnt, usr), 0);
		lib = w.make_dentry(m->mnt_sb, m->mnt_root, "lib");
		file = w.make_dentry(m->mnt_sb, lib, "libc.so", false);
	}

	std::string name(const path &p, int len = 4096)
	{
		char *r = d_path(&p, buf, len);
		if (IS_ERR(r))
			return "error " + std::to_string(PTR_ERR(r));
		return r;
	}

	char buf[4096];
	dentry *usr, *lib, *file;
	vfsmount *m;
};

TEST_F(DPathTest, NamesAreBuiltFromTheTaskRootAcrossMounts)
{
	struct {
		path p;
		const char *want;
	} cases[] = {
		{{root_mnt, root_sb->s_root}, "/"},
		{{root_mnt, usr}, "/usr"},
		{{m, m->mnt_root}, "/usr"},
		{{m, lib}, "/usr/lib"},
		{{m, file}, "/usr/lib/libc.so"},
	};
	for (auto &c : cases)
		EXPECT_EQ(name(c.p), c.want);

	// A root inside the mount names the same file from there.
	init_fs.root = {m, lib};
	EXPECT_EQ(name({m, file}), "/libc.so");
	EXPECT_EQ(name({m, lib}), "/");
	// Out of reach of that root: refused, and the reachability check says so too.
	EXPECT_EQ(name({root_mnt, usr}), "error " + std::to_string(-EINVAL));
	path outside = {root_mnt, usr};
	EXPECT_EQ(d_root_check(&outside), ERR_PTR(-EINVAL));
	path inside = {m, file};
	EXPECT_EQ(d_root_check(&inside), nullptr);
}

TEST_F(DPathTest, UnlinkedFilesAndShortBuffers)
{
	file->d_flags |= DCACHE_UNHASHED;
	EXPECT_EQ(name({m, file}), "/usr/lib/libc.so (deleted)");

	char small[64];
	char *r = dentry_path(file, small, sizeof(small));
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_STREQ(r, "/lib/libc.so//deleted");
	file->d_flags &= ~DCACHE_UNHASHED;

	int exact = (int)strlen("/usr/lib/libc.so") + 1;
	EXPECT_EQ(name({m, file}, exact), "/usr/lib/libc.so");
	EXPECT_EQ(name({m, file}, exact - 1), "error " + std::to_string(-ENAMETOOLONG));
	EXPECT_EQ(name({m, file}, 0), "error " + std::to_string(-ENAMETOOLONG));
	EXPECT_TRUE(IS_ERR(dentry_path(file, small, 5)));
}

TEST_F(DPathTest, InternalFileSystemsAreNamedFromTheirOwnRoot)
{
	super_block *sb = w.make_sb(w.make_type("pipefs"), MS_NOUSER);
	vfsmount *pm = w.make_mount(sb, "pipefs");
	static const unsigned char root_name[] = "anon:";
	sb->s_root->d_name.name = root_name;
	sb->s_root->d_name.len = 5;
	dentry *d = w.make_dentry(sb, sb->s_root, "obj");
	path p = {pm, d};
	path root = {root_mnt, root_sb->s_root};
	spin_lock(&dcache_lock);
	char *r = __d_path(&p, &root, buf, sizeof(buf));
	spin_unlock(&dcache_lock);
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_STREQ(r, "anon:obj");  // the root's own name in place of the leading slash
	EXPECT_EQ(root.mnt, pm);  // the global root reached is handed back
	mntput(pm);
}

char *fixed_name(dentry *, char *buffer, int buflen) { return dynamic_dname(nullptr, buffer, buflen, "pipe:[%d]", 42); }
const dentry_operations named_ops = {.d_dname = fixed_name};

TEST_F(DPathTest, DentriesWithTheirOwnNameAreNeverRefused)
{
	file->d_op = &named_ops;
	init_fs.root = {m, lib};
	EXPECT_EQ(name({root_mnt, usr}), "error " + std::to_string(-EINVAL));
	usr->d_op = &named_ops;
	EXPECT_EQ(name({root_mnt, usr}), "pipe:[42]");

	char tiny[8];
	EXPECT_EQ(dynamic_dname(nullptr, tiny, sizeof(tiny), "pipe:[%d]", 42), ERR_PTR(-ENAMETOOLONG));
	std::string long_arg(70, 'x');
	EXPECT_EQ(dynamic_dname(nullptr, buf, sizeof(buf), "%s", long_arg.c_str()), ERR_PTR(-ENAMETOOLONG));
}

TEST_F(DPathTest, WorkingDirectory)
{
	init_fs.pwd = {m, lib};
	char out[32];
	EXPECT_EQ(sys_getcwd(out, sizeof(out)), (long)sizeof("/usr/lib"));
	EXPECT_STREQ(out, "/usr/lib");
	EXPECT_EQ(sys_getcwd(out, sizeof("/usr/lib") - 1), -ERANGE);
	EXPECT_EQ(sys_getcwd(reinterpret_cast<char *>(16), sizeof(out)), -EFAULT);

	init_fs.root = {m, file};  // a working directory outside the root
	EXPECT_EQ(sys_getcwd(out, sizeof(out)), -EINVAL);
	init_fs.root = {root_mnt, root_sb->s_root};

	lib->d_flags |= DCACHE_UNHASHED;
	EXPECT_EQ(sys_getcwd(out, sizeof(out)), -ENOENT);
	lib->d_flags &= ~DCACHE_UNHASHED;
	EXPECT_EQ(VfsWorld::refs(lib), 1);
	EXPECT_EQ(VfsWorld::refs(m), 1);
}
}
