// What the devpts instance code and its index allocator share.
#pragma once

#include <quorv/idr.h>
#include <quorv/types.h>

struct super_block;

#define DEVPTS_DEFAULT_MODE 0600

struct pts_mount_opts {
	int setuid;
	int setgid;
	uid_t uid;
	gid_t gid;
	umode_t mode;
	umode_t ptmxmode;
};

// An instance's state: its pty indices and the options new slave nodes take.
struct pts_fs_info {
	ida allocated_ptys;
	pts_mount_opts mount_opts;
};

extern "C" {
pts_fs_info *devpts_sb_info(super_block *sb);
// The instance of the calling task's container, or none when it has not mounted one.
super_block *pts_sb_from_env(void);
}
