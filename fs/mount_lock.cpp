// The lock of the mount trees: their links, the name spaces' mount lists and the pins. Apart
// from the mount calls, so that code that only reads a tree does not bring them in.
#include <quorv/mount.h>
#include <quorv/spinlock.h>

spinlock_t vfsmount_lock = __SPIN_LOCK_UNLOCKED(vfsmount_lock);
