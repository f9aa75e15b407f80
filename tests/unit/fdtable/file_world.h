// A world for open-file tests: one super block with a root directory and regular files on a
// mount, the calling task with a fresh descriptor table, and files opened with test operations.
#pragma once

#include <gtest/gtest.h>

#include "../mount/vfs_world.h"
#include "capable_host.h"

#include <quorv/cred.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/resource.h>
#include <quorv/signal.h>

class FileTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		VfsWorld &w = init_world();
		files_init(4096);
		host_set_capable(true);
		current->cred = &init_cred;
		current->real_cred = &init_cred;
		file_system_type *t = w.make_type("filetest");
		sb = w.make_sb(t);
		INIT_LIST_HEAD(&sb->s_files);
		sb->s_maxbytes = MAX_LFS_FILESIZE;
		mnt = w.make_mount(sb);
		saved_nofile = current->signal->rlim[RLIMIT_NOFILE].rlim_cur;
		current->signal->rlim[RLIMIT_NOFILE].rlim_cur = ~0UL;
		saved_files = current->files;
		int err = 0;
		current->files = dup_fd(&init_files, &err);
		ASSERT_NE(current->files, nullptr);
	}
	void TearDown() override
	{
		files_struct *f = current->files;
		current->files = saved_files;
		current->signal->rlim[RLIMIT_NOFILE].rlim_cur = saved_nofile;
		put_files_struct(f);
		rcu_barrier();
		for (dentry *d : made)
			EXPECT_EQ(VfsWorld::refs(d), 1) << "a file kept its dentry";
		EXPECT_EQ(VfsWorld::refs(mnt), 1) << "a file kept its mount";
		EXPECT_TRUE(list_empty(&sb->s_files));
		mntput(mnt);
	}

	// A regular file in the root with the given operations and its own address space.
	dentry *make_file(const file_operations *fops, const char *name = "f")
	{
		dentry *d = init_world().make_dentry(sb, sb->s_root, name, false);
		inode *i = d->d_inode;
		i->i_fop = fops;
		i->i_sb = sb;
		i->i_data.host = i;
		i->i_mapping = &i->i_data;
		made.push_back(d);
		return d;
	}

	file *open_file(dentry *d, int flags)
	{
		return dentry_open(dget(d), mntget(mnt), flags, current->cred);
	}

	// Opens d and installs it at the lowest free descriptor.
	int open_fd(dentry *d, int flags = O_RDWR)
	{
		file *f = open_file(d, flags);
		if (IS_ERR(f))
			return (int)PTR_ERR(f);
		int fd = alloc_fd(0, (unsigned)flags);
		if (fd < 0) {
			fput(f);
			return fd;
		}
		fd_install((unsigned)fd, f);
		return fd;
	}

	fdtable *table() { return current->files->fdt; }

	super_block *sb = nullptr;
	vfsmount *mnt = nullptr;
	files_struct *saved_files = nullptr;
	unsigned long saved_nofile = 0;
	std::vector<dentry *> made;
};
