// A world for the descriptor calls on a ramfs instance: the real path walk, mounts, open
// files and descriptors, with the calling task's own descriptor table and the root at the
// instance's root.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capable_host.h"
#include "vfs_namei_host.h"
#include "vfs_world.h"

#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/ramfs.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/syscalls.h>
#include <quorv/ve.h>

class RamfsCallsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_world_up();
		static bool mounts_ready = false;
		if (!mounts_ready) {
			mnt_init();
			mounts_ready = true;
		}
		init_task.ve_task_exec = &ve0;
		names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
		files_init(8192);
		ASSERT_EQ(init_ramfs_fs(), 0);
		mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
		ASSERT_FALSE(IS_ERR(mnt));
		saved_fs = current->fs;
		fs.users = 1;
		rwlock_init(&fs.lock);
		fs.umask = 022;
		fs.root = fs.pwd = {mnt, mnt->mnt_root};
		current->fs = &fs;
		cred = init_cred;
		current->cred = &cred;
		saved_nofile = current->signal->rlim[RLIMIT_NOFILE].rlim_cur;
		current->signal->rlim[RLIMIT_NOFILE].rlim_cur = 1024;
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
	}
	void TearDown() override
	{
		files_struct *f = current->files;
		current->files = saved_files;
		put_files_struct(f);
		current->signal->rlim[RLIMIT_NOFILE].rlim_cur = saved_nofile;
		current->fs = saved_fs;
		current->cred = &init_cred;
		rcu_barrier();
		mntput(mnt);
		EXPECT_EQ(host_namei_live_files(), 0);
		vfs_world_down();
	}

	// A link whose text lives in the inode (ramfs keeps it in the page cache, not built yet).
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

	inode *node(const char *name)
	{
		path p;
		EXPECT_EQ(kern_path(name, 0, &p), 0) << name;
		inode *in = p.dentry->d_inode;
		path_put(&p);
		return in;
	}

	// The open file behind a descriptor (the table keeps it alive).
	file *file_of(int fd)
	{
		file *f = fget((unsigned)fd);
		EXPECT_NE(f, nullptr);
		fput(f);
		return f;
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
	files_struct *saved_files = nullptr;
	unsigned long saved_nofile = 0;
	std::vector<std::unique_ptr<std::string>> texts;
};
