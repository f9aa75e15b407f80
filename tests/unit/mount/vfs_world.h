// A small world of super blocks, dentries and mounts for the mount-tree tests: dentries are
// built by hand, references are plain counts the tests compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../harness/host_kernel.h"
#include "vfs_mounts_host.h"

// The C library's blkcnt_t is another type than the kernel's.
#define blkcnt_t quorv_blkcnt_t

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/idr.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/nsproxy.h>
#include <quorv/sched.h>
#include <quorv/ve.h>

class VfsWorld {
public:
	struct node {
		dentry d{};
		inode i{};
		std::string name;
	};

	file_system_type *make_type(const char *name, int fs_flags = 0)
	{
		types.push_back(std::make_unique<file_system_type>());
		file_system_type *t = types.back().get();
		t->name = name;
		t->fs_flags = fs_flags;
		t->owner_env = &ve0;
		return t;
	}

	// A directory (or, with dir false, a regular file) below parent; a root when parent is null.
	dentry *make_dentry(super_block *sb, dentry *parent, const char *name, bool dir = true)
	{
		nodes.push_back(std::make_unique<node>());
		node *n = nodes.back().get();
		n->name = name;
		n->d.d_count.counter = 1;
		n->d.d_parent = parent ? parent : &n->d;
		n->d.d_name.name = reinterpret_cast<const unsigned char *>(n->name.c_str());
		n->d.d_name.len = (unsigned)n->name.size();
		n->d.d_inode = &n->i;
		n->d.d_sb = sb;
		n->i.i_mode = dir ? S_IFDIR | 0755 : S_IFREG | 0644;
		mutex_init(&n->i.i_mutex);
		return &n->d;
	}

	super_block *make_sb(file_system_type *type, unsigned long s_flags = 0)
	{
		sbs.push_back(std::make_unique<super_block>());
		super_block *sb = sbs.back().get();
		sb->s_type = type;
		sb->s_flags = s_flags;
		sb->s_active.counter = 1;  // the world's own hold
		init_rwsem(&sb->s_umount);
		sb->s_root = make_dentry(sb, nullptr, "/");
		return sb;
	}

	// What mounting a file system gives: a detached mount of sb's root.
	vfsmount *make_mount(super_block *sb, const char *dev = "dev")
	{
		vfsmount *m = alloc_vfsmnt(dev);
		EXPECT_NE(m, nullptr);
		__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
		simple_set_mnt(m, sb);
		m->mnt_mountpoint = m->mnt_root;
		m->mnt_parent = m;
		return m;
	}

	// A name space rooted at a new file system, with the calling task in it.
	mnt_namespace *make_ns(vfsmount *root)
	{
		mnt_namespace *ns = create_mnt_ns(root);
		EXPECT_FALSE(IS_ERR(ns));
		return ns;
	}

	static int refs(const dentry *d) { return d->d_count.counter; }
	static int refs(const vfsmount *m) { return m->mnt_count.counter; }
	static int active(const super_block *sb) { return sb->s_active.counter; }

	std::vector<std::unique_ptr<file_system_type>> types;
	std::vector<std::unique_ptr<node>> nodes;
	std::vector<std::unique_ptr<super_block>> sbs;
};

// Brings the mount tree up once per process (its caches and hash live for the program).
inline std::string &mnt_init_log()
{
	static std::string log;
	return log;
}

inline VfsWorld &init_world()
{
	static VfsWorld world;
	static bool done;
	if (!done) {
		done = true;
		idr_init_cache();
		init_task.ve_task_info.exec_env = &ve0;
		static file_system_type *rootfs_type = world.make_type("rootfs");
		static super_block *rootfs_sb = world.make_sb(rootfs_type);
		host_vfs_set_kern_mount([](const char *, int, const char *name, void *) {
			return world.make_mount(rootfs_sb, name);
		});
		host_log_clear();
		mnt_init();
		mnt_init_log() = host_log();
		host_vfs_set_kern_mount(nullptr);
	}
	return world;
}

// Each test: the calling task in a fresh name space of its own, torn down afterwards.
class MountTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		init_world();
		init_task.ve_task_info.exec_env = &ve0;
		saved_ns = init_task.nsproxy->mnt_ns;
		type = w.make_type("testfs");
		root_sb = w.make_sb(type);
		root_mnt = w.make_mount(root_sb, "rootdev");
		ns = w.make_ns(root_mnt);
		init_task.nsproxy->mnt_ns = ns;
		saved_root = init_fs.root;
		saved_pwd = init_fs.pwd;
		path r = {root_mnt, root_sb->s_root};
		init_fs.root = r;
		init_fs.pwd = r;
	}

	void TearDown() override
	{
		init_fs.root = saved_root;
		init_fs.pwd = saved_pwd;
		init_task.nsproxy->mnt_ns = saved_ns;
		init_task.ve_task_info.exec_env = &ve0;
		if (ns)
			put_mnt_ns(ns);
	}

	// A detached mount of a new file system, and the path to mount it on.
	vfsmount *new_fs_mount(const char *dev = "dev")
	{
		super_block *sb = w.make_sb(type);
		return w.make_mount(sb, dev);
	}

	int mount_on(vfsmount *m, vfsmount *parent, dentry *where)
	{
		path p = {mntget(parent), dget(where)};
		int err = do_add_mount(m, &p, MNT_RELATIME, nullptr);
		path_put(&p);
		return err;
	}

	VfsWorld w;
	file_system_type *type = nullptr;
	super_block *root_sb = nullptr;
	vfsmount *root_mnt = nullptr;
	mnt_namespace *ns = nullptr;
	mnt_namespace *saved_ns = nullptr;
	path saved_root{}, saved_pwd{};
};
