// The file calls start-up makes, on the host: a small in-memory tree that tests read back.
#pragma once

#include <string>
#include <vector>

struct host_vfs_node {
	unsigned mode;  // type and permission bits
	unsigned uid, gid;
	unsigned rdev;  // as sys_mknod got it (32-bit user encoding)
	long atime, mtime;
	std::string data;    // a regular file's bytes
	std::string target;  // a symbolic link's target
	int links;
};

// The node at a path (absolute or from "/"), without following a final symbolic link; null
// when there is none.
const host_vfs_node *host_vfs_lookup(const std::string &path);
// Every path in the tree, sorted (the root is "/").
std::vector<std::string> host_vfs_paths();
// The calls made to sys_mount, one line each: "dev dir type flags data".
const std::vector<std::string> &host_vfs_mounts();
// What sys_mount answers for a type, asked writable and read-only (a type never set answers
// -EINVAL; 0 mounts).
void host_vfs_set_mount_result(const std::string &type, int result, int result_readonly);
// The current directory and root sys_chdir/sys_chroot last set.
std::string host_vfs_cwd();
// Ranges free_initrd_mem was given.
const std::vector<std::pair<unsigned long, unsigned long>> &host_initrd_freed();
