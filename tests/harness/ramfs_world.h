// A ramfs instance as the calling task's root and working directory, with the real path walk,
// dentry and inode caches and mount tree; the task runs on its own copy of the boot
// credentials. Tests of the calls that take path names build on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

class RamfsWorld : public ::testing::Test {
protected:
	void SetUp() override { ramfs_up(022); }
	void TearDown() override { ramfs_down(); }

	void ramfs_up(umode_t umask)
	{
		vfs_world_up();
		static bool mounts_ready = false;
		if (!mounts_ready) {
			mnt_init();
			mounts_ready = true;
		}
		init_task.ve_task_info.exec_env = &ve0;
		names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
		files_init(8192);
		ASSERT_EQ(init_ramfs_fs(), 0);
		mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
		ASSERT_FALSE(IS_ERR(mnt));
		saved_fs = current->fs;
		fs.users = 1;
		rwlock_init(&fs.lock);
		fs.umask = umask;
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		current->fs = &fs;
		cred = init_cred;
		current->cred = &cred;
	}

	void ramfs_down()
	{
		current->fs = saved_fs;
		current->cred = &init_cred;
		rcu_barrier();
		mntput(mnt);
		EXPECT_EQ(host_namei_live_files(), 0);
		vfs_world_down();
	}

	// A link made with its text in the inode, so the walk's tests do not depend on how ramfs
	// stores link targets.
	void symlink(const char *dir, const char *name, const char *target)
	{
		path p;
		ASSERT_EQ(kern_path(dir, LOOKUP_FOLLOW, &p), 0);
		inode *di = p.dentry->d_inode;
		mutex_lock(&di->i_mutex);
		dentry *d = lookup_one_len(name, p.dentry, (int)strlen(name));
		ASSERT_FALSE(IS_ERR(d));
		inode *in = ramfs_get_inode(di->i_sb, S_IFLNK | 0777, 0);
		texts.push_back(std::make_unique<std::string>(target));
		in->i_private = texts.back()->data();
		in->i_op = &text_link_ops;
		d_instantiate(d, in);  // the lookup's reference pins it, as ramfs pins its nodes
		mutex_unlock(&di->i_mutex);
		path_put(&p);
	}

	inode *node(const char *name, unsigned flags = 0)
	{
		path p;
		EXPECT_EQ(kern_path(name, flags, &p), 0) << name;
		inode *in = p.dentry->d_inode;
		path_put(&p);
		return in;
	}

	static void *text_follow_link(dentry *d, nameidata *nd)
	{
		nd_set_link(nd, static_cast<char *>(d->d_inode->i_private));
		return nullptr;
	}
	static int text_readlink(dentry *d, char *buf, int len) { return generic_readlink(d, buf, len); }
	static constexpr inode_operations text_link_ops = {
		.readlink = text_readlink,
		.follow_link = text_follow_link,
	};

	vfsmount *mnt = nullptr;
	fs_struct fs{};
	fs_struct *saved_fs = nullptr;
	struct cred cred {};
	std::vector<std::unique_ptr<std::string>> texts;
};
