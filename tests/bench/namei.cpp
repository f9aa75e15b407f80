// A six-component lookup through a warm dentry cache, with 10 and with 100,000 entries in
// every directory on the way (the hash sized as the boot sizes it for such a machine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "host_kernel.h"
#include "../harness/vfs_world.h"

#include <quorv/err.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

namespace {

// Builds a ramfs tree through the mkdir and mknod system calls, with current->fs pointed at a
// local fs_struct whose root and working directory are that new mount. One untimed lookup proves
// that the path resolves, then the timed loop repeats it, dropping the path's references after
// each pass. The saved fs_struct goes back before the local one leaves scope.
void bench_lookup(benchmark::State &state)
{
	const long per_dir = state.range(0);
	host_reset();
	vfs_world_up();
	// The benchmark library may enter this function several times in one process, so mnt_init is
	// kept to the first entry.
	static bool mounts_ready = false;
	if (!mounts_ready) {
		mnt_init();
		mounts_ready = true;
	}
	const unsigned shift = 18;
	dentry_hashtable = static_cast<hlist_head *>(calloc(1u << shift, sizeof(hlist_head)));
	d_hash_shift = shift;
	d_hash_mask = (1u << shift) - 1;
	init_task.ve_task_info.exec_env = &ve0;
	names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
	init_ramfs_fs();
	vfsmount *mnt = vfs_kern_mount(&ramfs_fs_type, 0, "ramfs", nullptr);
	fs_struct fs{};
	fs.users = 1;
	rwlock_init(&fs.lock);
	fs.root = fs.pwd = {mnt, mnt->mnt_root};
	fs_struct *saved = current->fs;
	current->fs = &fs;

	std::string dir;
	// With 10 entries, e5 is the directory at levels 0 to 4 and level 5 holds only files, so the
	// path becomes /e5/e5/e5/e5/e5/e1.
	for (int level = 0; level < 6; level++) {
		for (long i = 0; i < per_dir; i++) {
			std::string name = dir + "/e" + std::to_string(i);
			if (level < 5 && i == per_dir / 2)
				sys_mkdir(name.c_str(), 0755);
			else
				sys_mknod(name.c_str(), S_IFREG | 0644, 0);
		}
		if (level < 5)
			dir += "/e" + std::to_string(per_dir / 2);
	}
	dir += "/e1";
	nameidata nd;
	if (path_lookup(dir.c_str(), 0, &nd)) {
		state.SkipWithError("the path does not resolve");
	} else {
		path_put(&nd.path);
		for (auto _ : state) {
			int err = path_lookup(dir.c_str(), LOOKUP_FOLLOW, &nd);
			benchmark::DoNotOptimize(err);
			path_put(&nd.path);
		}
	}
	current->fs = saved;
	mntput(mnt);
	vfs_world_down();
}
BENCHMARK(bench_lookup)->Arg(10)->Arg(100000)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
