// A referenced position in the file tree: a mount and a dentry on it.
#pragma once

extern "C" {
struct dentry;
struct vfsmount;

struct path {
	vfsmount *mnt;
	dentry *dentry;
};
}
