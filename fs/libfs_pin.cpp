// Pinned internal mounts: an in-memory file system mounted once for all its users, kept apart
// from the rest of the library so that its users alone reach the mount code.
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/mount.h>
#include <quorv/spinlock.h>

namespace {
// Guards every pinned mount pointer and its count.
DEFINE_SPINLOCK(pin_fs_lock);
}  // namespace

extern "C" {

int simple_pin_fs(file_system_type *type, vfsmount **mount, int *count)
{
	vfsmount *mnt = nullptr;
	spin_lock(&pin_fs_lock);
	if (!*mount) {
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, 0, type->name, nullptr);
		if (IS_ERR(mnt))
			return (int)PTR_ERR(mnt);
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	// Another task stored its mount first: ours goes away again.
	if (mnt)
		mntput(mnt);
	return 0;
}

void simple_release_fs(vfsmount **mount, int *count)
{
	spin_lock(&pin_fs_lock);
	vfsmount *mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}

}  // extern "C"
