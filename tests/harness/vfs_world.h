// A small file-system world for host tests: the name caches set up (their hashes stay one
// bucket: the boot-time sizing is for the machine), rootfs registered, and
// the boot task acting as root in the host container.
#pragma once

#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/device.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/ramfs.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>

inline void vfs_world_up()
{
	static bool idr_ready = false;
	if (!idr_ready) {
		idr_init_cache();  // anonymous device numbers come from an IDA
		idr_ready = true;
	}
	current->cred = &init_cred;
	current->real_cred = &init_cred;
	dcache_init();
	inode_init();
	init_rootfs();
}

// Runs the deferred frees and forgets every type a test left registered.
inline void vfs_world_down()
{
	rcu_barrier();
	while (file_systems)
		unregister_filesystem(file_systems);
}

// The device core, which exists from start-up on (backing devices hang their class devices
// below it): made once per program, whichever test comes first.
inline int device_core_up()
{
	static const int made = devices_init();
	return made;
}
