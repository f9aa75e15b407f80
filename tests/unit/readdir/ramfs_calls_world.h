// A world for the descriptor calls on a ramfs instance: the real path walk, mounts, open
// files and descriptors, with the calling task's own descriptor table and the root at the
// instance's root.
#pragma once

#include "capable_host.h"
#include "ramfs_world.h"

#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/resource.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

class RamfsCallsTest : public RamfsWorld {
protected:
	void SetUp() override
	{
		RamfsWorld::SetUp();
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
		RamfsWorld::TearDown();
	}

	// The open file behind a descriptor (the table keeps it alive).
	file *file_of(int fd)
	{
		file *f = fget((unsigned)fd);
		EXPECT_NE(f, nullptr);
		fput(f);
		return f;
	}

	files_struct *saved_files = nullptr;
	unsigned long saved_nofile = 0;
};
