// The mount tree: mount records, the hash that finds a mount on a (mount, dentry) pair, the
// name spaces' mount lists, write counting, unmounting, expiry and the mount calls.
#include <quorv/acct.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/fs_struct.h>
#include <quorv/gfp.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/kobject.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/ramfs.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/smp_lock.h>
#include <quorv/string.h>
#include <quorv/sysfs.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

// The table has 1 << 9 = 512 buckets. HASH_SIZE has to stay a power of two because hash() masks
// with HASH_SIZE - 1.
#define HASH_SHIFT 9
#define HASH_SIZE (1UL << HASH_SHIFT)
#define PAGE_BYTES 4096

extern "C" {
// Outer lock for changes to the mount tree. The order is namespace_sem, then the i_mutex of the
// mount point's inode where one is needed, then the vfsmount_lock spinlock. Work that may sleep
// cannot run under the spinlock, which is why an unmount is split into umount_tree, which unlinks,
// and release_mounts, which drops the references.
DECLARE_RWSEM(namespace_sem);
}

namespace {
// The global change counter; each name space remembers the value of its last change.
int event;
ida mnt_id_ida;
ida mnt_group_ida;
// Lowest id that may be free; searches start here, so an id below it is known to be taken.
int mnt_id_start;
// Group ids start at 1 because an mnt_group_id of 0 means that the mount has no group.
int mnt_group_start = 1;
list_head *mount_hashtable;
kmem_cache *mnt_cache;

// Dividing by 32 drops low address bits that barely differ between objects, and adding the sum's
// upper bits folds them into the bucket number. With mnt at 0x10000 and d at 0x2000: 2048 + 256 =
// 2304, plus 2304 >> 9 = 4 gives 2308, and 2308 & 511 is bucket 260.
unsigned long hash(vfsmount *mnt, dentry *d)
{
	unsigned long tmp = ((unsigned long)mnt / 32);
	tmp += ((unsigned long)d / 32);
	tmp = tmp + (tmp >> HASH_SHIFT);
	return tmp & (HASH_SIZE - 1);
}

int mnt_alloc_id(vfsmount *mnt)
{
	int res;
retry:
	// The preallocation may sleep, so it runs before the spinlock is taken. Another task can use
	// up the preallocated memory in between; ida_get_new_above then reports -EAGAIN and the whole
	// sequence is repeated.
	ida_pre_get(&mnt_id_ida, GFP_KERNEL);
	spin_lock(&vfsmount_lock);
	res = ida_get_new_above(&mnt_id_ida, mnt_id_start, &mnt->mnt_id);
	if (!res)
		mnt_id_start = mnt->mnt_id + 1;
	spin_unlock(&vfsmount_lock);
	if (res == -EAGAIN)
		goto retry;
	return res;
}

void mnt_free_id(vfsmount *mnt)
{
	int id = mnt->mnt_id;
	spin_lock(&vfsmount_lock);
	ida_remove(&mnt_id_ida, id);
	// Keeps the search start at or below the lowest free id. If it stands at 8 and id 3 is freed,
	// it drops to 3; freeing id 9 leaves it at 8.
	if (mnt_id_start > id)
		mnt_id_start = id;
	spin_unlock(&vfsmount_lock);
}

// One processor's count can be negative, since a write may be taken on one and dropped on another;
// only the sum over all possible processors means anything.
int count_mnt_writers(vfsmount *mnt)
{
	int count = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		count += __atomic_load_n(per_cpu_ptr(mnt->mnt_writers, cpu), __ATOMIC_SEQ_CST);
	return count;
}

int *this_cpu_writers(vfsmount *mnt) { return per_cpu_ptr(mnt->mnt_writers, smp_processor_id()); }

// Turns the mount read-only unless someone is writing to it, in which case it returns -EBUSY and
// leaves the mount writable. This is the counterpart of mnt_want_write: here the hold flag is set
// before counting, there the count is raised before the flag is read, so at least one side sees
// the other.
int mnt_make_readonly(vfsmount *mnt)
{
	int ret = 0;
	spin_lock(&vfsmount_lock);
	mnt->mnt_flags |= MNT_WRITE_HOLD;
	__sync_synchronize();
	if (count_mnt_writers(mnt) > 0)
		ret = -EBUSY;
	else
		mnt->mnt_flags |= MNT_READONLY;
	// MNT_READONLY has to be visible before the hold is lifted; otherwise a writer spinning in
	// mnt_want_write could go on and still find the mount writable.
	__sync_synchronize();
	mnt->mnt_flags &= ~MNT_WRITE_HOLD;
	spin_unlock(&vfsmount_lock);
	return ret;
}

void __mnt_unmake_readonly(vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	mnt->mnt_flags &= ~MNT_READONLY;
	spin_unlock(&vfsmount_lock);
}

// Takes mnt out of its place and makes it its own parent, the mark of an unattached mount. The
// references mnt held on its parent and mount point are not dropped but pass to old_path, so the
// caller has to path_put it once vfsmount_lock is released.
void detach_mnt(vfsmount *mnt, path *old_path)
{
	old_path->dentry = mnt->mnt_mountpoint;
	old_path->mnt = mnt->mnt_parent;
	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt_root;
	list_del_init(&mnt->mnt_child);
	list_del_init(&mnt->mnt_hash);
	old_path->dentry->d_mounted--;
}

// Links mnt at p, taking new references on p's mount and dentry through mnt_set_mountpoint. It
// leaves mnt_list and mnt_ns alone, so it suits mounts that already belong to a name space, or
// copies still being built; commit_tree does the rest for new ones. Callers hold vfsmount_lock.
void attach_mnt(vfsmount *mnt, path *p)
{
	mnt_set_mountpoint(p->mnt, p->dentry, mnt);
	list_add_tail(&mnt->mnt_hash, mount_hashtable + hash(p->mnt, p->dentry));
	list_add_tail(&mnt->mnt_child, &p->mnt->mnt_mounts);
}

// Appends mnt's tree to its parent's name space and links it in.
void commit_tree(vfsmount *mnt)
{
	vfsmount *parent = mnt->mnt_parent;
	LIST_HEAD(head);
	mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);

	// Puts a temporary head just before mnt in the ring that copy_tree built, so that the ring
	// reads head, mnt, then the other mounts of the tree. A single clone forms a ring of one and
	// takes the same path.
	list_add_tail(&head, &mnt->mnt_list);
	for (list_head *pos = head.next; pos != &head; pos = pos->next)
		list_entry(pos, vfsmount, mnt_list)->mnt_ns = n;
	// Move the whole ring (mnt's list) to the end of the name space's list.
	list_head *first = head.next, *last = head.prev;
	if (first != &head) {
		list_del_init(&head);
		// first..last now form a ring on their own; splice it before n->list.
		last->next = &n->list;
		first->prev = n->list.prev;
		n->list.prev->next = first;
		n->list.prev = last;
	}
	list_add_tail(&mnt->mnt_hash, mount_hashtable + hash(parent, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
	touch_mnt_namespace(n);
}

void mnt_free_writers_and_id(vfsmount *mnt)
{
	if (mnt->mnt_writers)
		free_percpu(mnt->mnt_writers);
	mnt_free_id(mnt);
}

// Final teardown once the last reference is gone. It is called with vfsmount_lock released, since
// dput and deactivate_super may sleep. The superblock pointer is saved first because free_vfsmnt
// frees the record that holds it.
void __mntput(vfsmount *mnt)
{
	super_block *sb = mnt->mnt_sb;
	// A writer that never dropped its access is a bug in its caller.
	WARN_ON(count_mnt_writers(mnt));
	dput(mnt->mnt_root);
	free_vfsmnt(mnt);
	deactivate_super(sb);
}

// Walks into the mount at path's place while one is stacked there.
void follow_mounts_down(path *p)
{
	for (;;) {
		vfsmount *mounted = lookup_mnt(p);
		if (!mounted)
			break;
		// lookup_mnt already holds a reference on the mount above, so the old pair can be let go;
		// that reference then becomes p's own.
		dput(p->dentry);
		mntput(p->mnt);
		p->mnt = mounted;
		p->dentry = dget(mounted->mnt_root);
	}
}

// True only for mounts in the caller's own name space. An unmounted or collected mount has a null
// mnt_ns and therefore fails the test.
bool check_mnt(vfsmount *mnt) { return mnt->mnt_ns == current->nsproxy->mnt_ns; }

// Marks ns with the present event number without raising it. When umount_tree calls this for many
// mounts of one name space, the first call wakes the pollers and the others find the number
// already equal. touch_mnt_namespace, by contrast, raises the counter on each call.
void __touch_mnt_namespace(mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		wake_up_interruptible(&ns->poll);
	}
}

// The owner rule: a task executing inside a container acts only on its container's mounts.
bool ve_owns_mount(vfsmount *mnt)
{
	ve_struct *ve = get_exec_env();
	return ve_is_super(ve) || mnt->owner == ve->veid;
}

// Gives back the group ids of mounts that have one but are not shared, which undoes
// invent_group_ids. The mount at end is not visited; a null end covers the whole tree.
void cleanup_group_ids(vfsmount *mnt, vfsmount *end)
{
	for (vfsmount *p = mnt; p != end; p = next_mnt(p, mnt)) {
		if (p->mnt_group_id && !IS_MNT_SHARED(p))
			mnt_release_group_id(p);
	}
}

// Returns an ERR_PTR on failure, not null, so callers test with IS_ERR. The new name space starts
// with one reference, which belongs to the caller.
mnt_namespace *alloc_mnt_ns(void)
{
	auto *new_ns = static_cast<mnt_namespace *>(kmalloc(sizeof(mnt_namespace), GFP_KERNEL));
	if (!new_ns)
		return static_cast<mnt_namespace *>(ERR_PTR(-ENOMEM));
	new_ns->count.counter = 1;
	new_ns->root = nullptr;
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	new_ns->event = 0;
	return new_ns;
}

// Directories only cover directories, other files only other files.
bool same_kind(dentry *a, dentry *b)
{
	return S_ISDIR(a->d_inode->i_mode) == S_ISDIR(b->d_inode->i_mode);
}

// The last mount of p's subtree in depth-first order, so that next_mnt steps past it.
vfsmount *skip_mnt_tree(vfsmount *p)
{
	list_head *prev = p->mnt_mounts.prev;
	while (prev != &p->mnt_mounts) {
		p = list_entry(prev, vfsmount, mnt_child);
		prev = p->mnt_mounts.prev;
	}
	return p;
}

bool is_dead_or_unhashed(dentry *d)
{
	if (d->d_inode && (d->d_inode->i_flags & S_DEAD))
		return true;
	// A root dentry is exempt from the hash test: being unhashed does not mean that it was
	// deleted.
	return !IS_ROOT(d) && d_unhashed(d);
}
}

extern "C" {
void path_get(path *p)
{
	mntget(p->mnt);
	dget(p->dentry);
}

void path_put(path *p)
{
	dput(p->dentry);
	mntput(p->mnt);
}
EXPORT_SYMBOL(path_put);

void touch_mnt_namespace(mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		wake_up_interruptible(&ns->poll);
	}
}

// Takes no lock itself; callers serialize through namespace_sem. It may sleep, so it has to run
// before vfsmount_lock is taken. Unlike mnt_alloc_id it does not retry, and it turns -EAGAIN into
// -ENOMEM.
int mnt_alloc_group_id(vfsmount *mnt)
{
	if (!ida_pre_get(&mnt_group_ida, GFP_KERNEL))
		return -ENOMEM;
	int res = ida_get_new_above(&mnt_group_ida, mnt_group_start, &mnt->mnt_group_id);
	if (!res)
		mnt_group_start = mnt->mnt_group_id + 1;
	return res == -EAGAIN ? -ENOMEM : res;
}

void mnt_release_group_id(vfsmount *mnt)
{
	int id = mnt->mnt_group_id;
	ida_remove(&mnt_group_ida, id);
	if (mnt_group_start > id)
		mnt_group_start = id;
	mnt->mnt_group_id = 0;
}

// Returns an unattached mount with one reference, or null after undoing the steps already made.
// Superblock, root and parent stay null; the caller fills them in.
vfsmount *alloc_vfsmnt(const char *name)
{
	auto *mnt = static_cast<vfsmount *>(kmem_cache_alloc(mnt_cache, GFP_KERNEL));
	if (!mnt)
		return nullptr;
	// Zeroing also leaves mnt_devname null when no name is given, so the later kfree calls on it
	// do nothing.
	memset(mnt, 0, sizeof(*mnt));
	if (mnt_alloc_id(mnt))
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup(name, GFP_KERNEL | GFP_UBC);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	mnt->mnt_count.counter = 1;
	INIT_LIST_HEAD(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	// The owner is the container of the task that creates the record. clone_mnt comes through here
	// too, so a copy belongs to whoever makes it and not to the owner of its source.
	mnt->owner = get_exec_env()->veid;
	mnt->mnt_writers = alloc_percpu(int);
	if (!mnt->mnt_writers)
		goto out_free_devname;
	return mnt;

out_free_devname:
	kfree(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

void free_vfsmnt(vfsmount *mnt)
{
	kfree(mnt->mnt_devname);
	mnt_free_writers_and_id(mnt);
	kmem_cache_free(mnt_cache, mnt);
}

int __mnt_is_readonly(vfsmount *mnt)
{
	if (mnt->mnt_flags & MNT_READONLY)
		return 1;
	return (mnt->mnt_sb->s_flags & MS_RDONLY) ? 1 : 0;
}

// Takes write access to the mount; each success has to be paired with one mnt_drop_write. On
// -EROFS the count is already taken back, so the caller must not drop it.
int mnt_want_write(vfsmount *mnt)
{
	// The count goes up before the flags are read. In the other order, mnt_make_readonly could
	// count no writers while this task had already passed the check.
	__atomic_add_fetch(this_cpu_writers(mnt), 1, __ATOMIC_SEQ_CST);
	// A switch to read-only in progress: wait until it decided.
	while (__atomic_load_n(&mnt->mnt_flags, __ATOMIC_SEQ_CST) & MNT_WRITE_HOLD)
		__builtin_ia32_pause();
	__sync_synchronize();
	if (__mnt_is_readonly(mnt)) {
		__atomic_sub_fetch(this_cpu_writers(mnt), 1, __ATOMIC_SEQ_CST);
		return -EROFS;
	}
	return 0;
}

// Cheaper form for a caller that already has write access to this mount. That earlier count makes
// mnt_make_readonly fail with -EBUSY, so there is no need to wait for MNT_WRITE_HOLD.
int mnt_clone_write(vfsmount *mnt)
{
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	__atomic_add_fetch(this_cpu_writers(mnt), 1, __ATOMIC_SEQ_CST);
	return 0;
}

int mnt_want_write_file(file *f)
{
	inode *ino = f->f_path.dentry->d_inode;
	// A regular file or directory open for writing already holds write access to its mount, so a
	// clone is enough. Special files and files not open for writing hold none and need the full
	// check.
	if (!(f->f_mode & FMODE_WRITE) || special_file(ino->i_mode))
		return mnt_want_write(f->f_path.mnt);
	return mnt_clone_write(f->f_path.mnt);
}

void mnt_drop_write(vfsmount *mnt)
{
	// Counts are summed over every processor, so the drop may land on another than the take.
	__atomic_sub_fetch(this_cpu_writers(mnt), 1, __ATOMIC_SEQ_CST);
}

int simple_set_mnt(vfsmount *mnt, super_block *sb)
{
	mnt->mnt_sb = sb;
	mnt->mnt_root = dget(sb->s_root);
	return 0;
}

vfsmount *mntget(vfsmount *mnt)
{
	if (mnt)
		__atomic_add_fetch(&mnt->mnt_count.counter, 1, __ATOMIC_SEQ_CST);
	return mnt;
}

// Drops a reference without clearing the expiry mark; mnt must not be null. The count is lowered
// under vfsmount_lock so that lookup_mnt, which takes its reference under the same lock, cannot
// find a mount whose last reference has just gone.
void mntput_no_expire(vfsmount *mnt)
{
	for (;;) {
		spin_lock(&vfsmount_lock);
		if (__atomic_sub_fetch(&mnt->mnt_count.counter, 1, __ATOMIC_SEQ_CST) != 0) {
			spin_unlock(&vfsmount_lock);
			return;
		}
		if (!mnt->mnt_pinned) {
			spin_unlock(&vfsmount_lock);
			__mntput(mnt);
			return;
		}
		// Pins become references again; the watches and the accounting file holding them
		// let go, then the drop is retried.
		__atomic_add_fetch(&mnt->mnt_count.counter, mnt->mnt_pinned + 1, __ATOMIC_SEQ_CST);
		mnt->mnt_pinned = 0;
		spin_unlock(&vfsmount_lock);
		fsnotify_unmount_mnt(mnt);
		acct_auto_close_mnt(mnt);
	}
}

void mntput(vfsmount *mnt)
{
	if (mnt) {
		// A put through here counts as use of the mount, so an expiry pass has to mark it afresh
		// before it can go.
		mnt->mnt_expiry_mark = 0;
		mntput_no_expire(mnt);
	}
}

void mnt_pin(vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	mnt->mnt_pinned++;
	spin_unlock(&vfsmount_lock);
}

// Turns one pin back into a reference, which the caller then has to put. If mntput_no_expire has
// already converted the pins, mnt_pinned is 0 and nothing is added, because the reference exists
// by then.
void mnt_unpin(vfsmount *mnt)
{
	spin_lock(&vfsmount_lock);
	if (mnt->mnt_pinned) {
		__atomic_add_fetch(&mnt->mnt_count.counter, 1, __ATOMIC_SEQ_CST);
		mnt->mnt_pinned--;
	}
	spin_unlock(&vfsmount_lock);
}

// Finds the mount attached at (mnt, d). It takes no reference, so the result holds only while the
// caller keeps vfsmount_lock. Entries are appended to a bucket, so a non-zero dir finds the oldest
// match and zero the newest.
vfsmount *__lookup_mnt(vfsmount *mnt, dentry *d, int dir)
{
	list_head *head = mount_hashtable + hash(mnt, d);
	list_head *tmp = head;
	for (;;) {
		tmp = dir ? tmp->next : tmp->prev;
		if (tmp == head)
			return nullptr;
		vfsmount *p = list_entry(tmp, vfsmount, mnt_hash);
		if (p->mnt_parent == mnt && p->mnt_mountpoint == d)
			return p;
	}
}

vfsmount *lookup_mnt(path *p)
{
	spin_lock(&vfsmount_lock);
	// The reference is taken before the lock is released, or the mount could be freed in between.
	// mntget passes null through when nothing is mounted here.
	vfsmount *child_mnt = mntget(__lookup_mnt(p->mnt, p->dentry, 1));
	spin_unlock(&vfsmount_lock);
	return child_mnt;
}

// Steps through root's subtree depth first, parents before children, and returns null at the end.
// With A holding B and D, and B holding C, the order is A, B, C, D: from C, which has no children
// or later siblings, it climbs to B and takes B's next sibling. The test against root while
// climbing keeps the walk from leaving the subtree.
vfsmount *next_mnt(vfsmount *p, vfsmount *root)
{
	list_head *next = p->mnt_mounts.next;
	if (next == &p->mnt_mounts) {
		for (;;) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, vfsmount, mnt_child);
}

// The child keeps a reference on its parent mount and on the mount point for as long as it is
// attached. d_mounted counts the mounts attached at this dentry.
void mnt_set_mountpoint(vfsmount *mnt, dentry *d, vfsmount *child_mnt)
{
	child_mnt->mnt_parent = mntget(mnt);
	child_mnt->mnt_mountpoint = dget(d);
	d->d_mounted++;
}

// Makes an unattached copy of old rooted at the given dentry, holding its own references on
// superblock and root. The flags choose the propagation: CL_SLAVE makes it a slave of old,
// CL_PRIVATE ties it to nothing, and otherwise it joins old's peers if old is shared and shares
// old's master. Returns null on failure.
vfsmount *clone_mnt(vfsmount *old, dentry *root, int flag)
{
	super_block *sb = old->mnt_sb;
	vfsmount *mnt = alloc_vfsmnt(old->mnt_devname);
	if (!mnt)
		return nullptr;

	if (flag & (CL_SLAVE | CL_PRIVATE))
		mnt->mnt_group_id = 0;
	else
		mnt->mnt_group_id = old->mnt_group_id;

	// Done before any superblock reference or list link exists, so that free_vfsmnt alone is
	// enough to undo the copy.
	if ((flag & CL_MAKE_SHARED) && !mnt->mnt_group_id) {
		if (mnt_alloc_group_id(mnt)) {
			free_vfsmnt(mnt);
			return nullptr;
		}
	}

	mnt->mnt_flags = old->mnt_flags;
	__atomic_add_fetch(&sb->s_active.counter, 1, __ATOMIC_SEQ_CST);
	mnt->mnt_sb = sb;
	mnt->mnt_root = dget(root);
	mnt->mnt_mountpoint = mnt->mnt_root;
	mnt->mnt_parent = mnt;

	if (flag & CL_SLAVE) {
		list_add(&mnt->mnt_slave, &old->mnt_slave_list);
		mnt->mnt_master = old;
		CLEAR_MNT_SHARED(mnt);
	} else if (!(flag & CL_PRIVATE)) {
		if ((flag & CL_PROPAGATION) || IS_MNT_SHARED(old))
			list_add(&mnt->mnt_share, &old->mnt_share);
		if (IS_MNT_SLAVE(old))
			list_add(&mnt->mnt_slave, &old->mnt_slave);
		mnt->mnt_master = old->mnt_master;
	}
	if (flag & CL_MAKE_SHARED)
		set_mnt_shared(mnt);

	if ((flag & CL_EXPIRE) && !list_empty(&old->mnt_expire))
		list_add(&mnt->mnt_expire, &old->mnt_expire);
	return mnt;
}

// Copies mnt from dentry d downwards, with the submounts that lie under d. Without CL_COPY_ALL,
// unbindable mounts are left out together with all below them, and an unbindable top gives null.
// Copies are chained on the mnt_list of the first and have no name space yet. Callers hold
// namespace_sem for writing.
vfsmount *copy_tree(vfsmount *mnt, dentry *d, int flag)
{
	if (!(flag & CL_COPY_ALL) && IS_MNT_UNBINDABLE(mnt))
		return nullptr;

	vfsmount *res = clone_mnt(mnt, d, flag);
	if (!res)
		return nullptr;
	vfsmount *q = res;
	// This pointer carries no reference. It does no harm in release_mounts, which puts a mount
	// point only if the mount has a parent other than itself.
	q->mnt_mountpoint = mnt->mnt_mountpoint;

	vfsmount *p = mnt;
	for (vfsmount *r : list_entries(&mnt->mnt_mounts, &vfsmount::mnt_child)) {
		if (!is_subdir(r->mnt_mountpoint, d))
			continue;

		for (vfsmount *s = r; s; s = next_mnt(s, r)) {
			if (!(flag & CL_COPY_ALL) && IS_MNT_UNBINDABLE(s)) {
				s = skip_mnt_tree(s);
				continue;
			}
			// p walks the source and q the copy, always at matching places. If A holds B and D,
			// and B holds C, then after copying C the pair climbs from C to B to A, so that the
			// copy of D is attached to the copy of A.
			while (p != s->mnt_parent) {
				p = p->mnt_parent;
				q = q->mnt_parent;
			}
			p = s;
			path parent_path = {q, p->mnt_mountpoint};
			q = clone_mnt(p, p->mnt_root, flag);
			if (!q)
				goto error;
			spin_lock(&vfsmount_lock);
			list_add_tail(&q->mnt_list, &res->mnt_list);
			attach_mnt(q, &parent_path);
			spin_unlock(&vfsmount_lock);
		}
	}
	return res;

error:
	{
		LIST_HEAD(umount_list);
		spin_lock(&vfsmount_lock);
		umount_tree(res, 0, &umount_list);
		spin_unlock(&vfsmount_lock);
		release_mounts(&umount_list);
	}
	return nullptr;
}

// The copy is private and belongs to no name space, so later changes to the original tree do not
// reach it. The caller hands it back to drop_collected_mounts.
vfsmount *collect_mounts(path *p)
{
	down_write(&namespace_sem);
	vfsmount *tree = copy_tree(p->mnt, p->dentry, CL_COPY_ALL | CL_PRIVATE);
	up_write(&namespace_sem);
	return tree;
}

void drop_collected_mounts(vfsmount *mnt)
{
	LIST_HEAD(umount_list);
	down_write(&namespace_sem);
	spin_lock(&vfsmount_lock);
	umount_tree(mnt, 0, &umount_list);
	spin_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
}

// Gives each mount that lacks one a group id, before the tree is made shared. If an allocation
// fails at p, the ids handed out ahead of p are released again, so the caller sees all or nothing.
int invent_group_ids(vfsmount *mnt, bool recurse)
{
	for (vfsmount *p = mnt; p; p = recurse ? next_mnt(p, mnt) : nullptr) {
		if (!p->mnt_group_id && !IS_MNT_SHARED(p)) {
			int err = mnt_alloc_group_id(p);
			if (err) {
				cleanup_group_ids(mnt, p);
				return err;
			}
		}
	}
	return 0;
}

// Attaches source_mnt at p, along with copies wherever propagation from p's mount demands them.
// With parent_path set, the tree is moved and its old place is returned there, with references the
// caller has to put; with null, the tree is new and is added to the name space. Callers hold
// namespace_sem and the i_mutex of p's inode.
int attach_recursive_mnt(vfsmount *source_mnt, path *p, path *parent_path)
{
	LIST_HEAD(tree_list);
	vfsmount *dest_mnt = p->mnt;
	dentry *dest_dentry = p->dentry;
	int err;

	if (IS_MNT_SHARED(dest_mnt)) {
		err = invent_group_ids(source_mnt, true);
		if (err)
			return err;
	}
	// The last step that can fail. The source tree has so far gained at most group ids, which the
	// error path takes back; its links and shared flags change only afterwards.
	err = propagate_mnt(dest_mnt, dest_dentry, source_mnt, &tree_list);
	if (err) {
		if (IS_MNT_SHARED(dest_mnt))
			cleanup_group_ids(source_mnt, nullptr);
		// Copies already made are discarded.
		LIST_HEAD(umount_list);
		spin_lock(&vfsmount_lock);
		while (!list_empty(&tree_list)) {
			vfsmount *child = list_first_entry(&tree_list, vfsmount, mnt_hash);
			list_del_init(&child->mnt_hash);
			umount_tree(child, 0, &umount_list);
		}
		spin_unlock(&vfsmount_lock);
		release_mounts(&umount_list);
		return err;
	}

	if (IS_MNT_SHARED(dest_mnt)) {
		for (vfsmount *q = source_mnt; q; q = next_mnt(q, source_mnt))
			set_mnt_shared(q);
	}

	spin_lock(&vfsmount_lock);
	// A moved tree is already on its name space's list, so it is only relinked; commit_tree would
	// splice it in a second time.
	if (parent_path) {
		detach_mnt(source_mnt, parent_path);
		attach_mnt(source_mnt, p);
		touch_mnt_namespace(parent_path->mnt->mnt_ns);
	} else {
		mnt_set_mountpoint(dest_mnt, dest_dentry, source_mnt);
		commit_tree(source_mnt);
	}

	while (!list_empty(&tree_list)) {
		vfsmount *child = list_first_entry(&tree_list, vfsmount, mnt_hash);
		list_del_init(&child->mnt_hash);
		commit_tree(child);
	}
	spin_unlock(&vfsmount_lock);
	return 0;
}

int graft_tree(vfsmount *mnt, path *p)
{
	int err;
	if (mnt->mnt_sb->s_flags & MS_NOUSER)
		return -EINVAL;
	if (!same_kind(p->dentry, mnt->mnt_root))
		return -ENOTDIR;

	err = -ENOENT;
	// Holding the directory's i_mutex keeps it from being removed between the check and the
	// attachment.
	mutex_lock(&p->dentry->d_inode->i_mutex);
	if (!is_dead_or_unhashed(p->dentry))
		err = attach_recursive_mnt(mnt, p, nullptr);
	mutex_unlock(&p->dentry->d_inode->i_mutex);
	return err;
}

// First half of an unmount: takes mnt and everything below it out of the hash, the name space and
// the parent's child list, and appends them to kill. Parent and mount point references stay in
// place, since dropping them may sleep. Callers hold namespace_sem and vfsmount_lock, and pass
// kill to release_mounts after releasing the spinlock.
void umount_tree(vfsmount *mnt, int propagate, list_head *kill)
{
	LIST_HEAD(tmp_list);
	// mnt_hash doubles as the link of the kill list, so this move also hides the mounts from
	// lookups. next_mnt follows mnt_mounts and mnt_child, which are still intact here. Each mount
	// goes to the front, so children end up before their parents.
	for (vfsmount *p = mnt; p; p = next_mnt(p, mnt))
		list_move(&p->mnt_hash, &tmp_list);

	if (propagate)
		propagate_umount(&tmp_list);

	for (vfsmount *p : list_entries(&tmp_list, &vfsmount::mnt_hash)) {
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		__touch_mnt_namespace(p->mnt_ns);
		p->mnt_ns = nullptr;
		list_del_init(&p->mnt_child);
		if (p->mnt_parent != p) {
			// mnt_ghosts counts children that are no longer in mnt_mounts but still hold a
			// reference on this parent; release_mounts lowers it when that reference goes.
			p->mnt_parent->mnt_ghosts++;
			p->mnt_mountpoint->d_mounted--;
		}
		change_mnt_propagation(p, MS_PRIVATE);
	}
	// Splice onto kill.
	while (!list_empty(&tmp_list))
		list_move_tail(tmp_list.next, kill);
}

// Second half of an unmount: drops the references that umount_tree left in place, then the one
// that kept the mount in the tree. A mount still in use elsewhere lives on, unattached, until its
// last user lets go.
void release_mounts(list_head *head)
{
	while (!list_empty(head)) {
		vfsmount *mnt = list_first_entry(head, vfsmount, mnt_hash);
		list_del_init(&mnt->mnt_hash);
		if (mnt->mnt_parent != mnt) {
			spin_lock(&vfsmount_lock);
			dentry *d = mnt->mnt_mountpoint;
			vfsmount *m = mnt->mnt_parent;
			// The links are cut under the lock while d and m keep the old values, because the puts
			// that follow may sleep.
			mnt->mnt_mountpoint = mnt->mnt_root;
			mnt->mnt_parent = mnt;
			m->mnt_ghosts--;
			spin_unlock(&vfsmount_lock);
			dput(d);
			mntput(m);
		}
		mntput(mnt);
	}
}

// Non-zero if nothing outside the tree uses it, given that the caller holds one reference. Three
// mounts allow 2 * 3 = 6: three of their own, two that the submounts hold on their parents, and
// the caller's. It compares totals only, so it does not tell which mount is busy.
int may_umount_tree(vfsmount *mnt)
{
	int actual_refs = 0;
	int minimum_refs = 0;
	spin_lock(&vfsmount_lock);
	for (vfsmount *p = mnt; p; p = next_mnt(p, mnt)) {
		actual_refs += __atomic_load_n(&p->mnt_count.counter, __ATOMIC_SEQ_CST);
		minimum_refs += 2;
	}
	spin_unlock(&vfsmount_lock);
	return actual_refs <= minimum_refs;
}
EXPORT_SYMBOL(may_umount_tree);

int may_umount(vfsmount *mnt)
{
	down_read(&namespace_sem);
	spin_lock(&vfsmount_lock);
	int ret = !propagate_mount_busy(mnt, 2);
	spin_unlock(&vfsmount_lock);
	up_read(&namespace_sem);
	return ret;
}
EXPORT_SYMBOL(may_umount);

// Mounts newmnt at p and consumes the caller's reference either way: the tree keeps it on success,
// and it is dropped on failure. p is moved to the topmost mount at its place. A non-null fslist
// puts the mount on that expiry list.
int do_add_mount(vfsmount *newmnt, path *p, int mnt_flags, list_head *fslist)
{
	int err;
	// These two bits are internal state and are not taken from the caller.
	mnt_flags &= ~(MNT_SHARED | MNT_WRITE_HOLD);

	down_write(&namespace_sem);
	follow_mounts_down(p);

	err = -EINVAL;
	if (!(mnt_flags & MNT_SHRINKABLE) && !check_mnt(p->mnt))
		goto unlock;

	err = -EBUSY;
	// Refuses to stack the same tree of a file system directly on its own root.
	if (p->mnt->mnt_sb == newmnt->mnt_sb && p->mnt->mnt_root == p->dentry)
		goto unlock;

	err = -EINVAL;
	if (newmnt->mnt_root->d_inode && S_ISLNK(newmnt->mnt_root->d_inode->i_mode))
		goto unlock;

	newmnt->mnt_flags = mnt_flags;
	if (p->dentry->d_flags & DCACHE_VIRTUAL) {
		dentry *root = newmnt->mnt_root;
		spin_lock(&root->d_lock);
		root->d_flags |= DCACHE_VIRTUAL;
		spin_unlock(&root->d_lock);
	}
	err = graft_tree(newmnt, p);
	if (err)
		goto unlock;

	if (fslist) {
		spin_lock(&vfsmount_lock);
		list_add_tail(&newmnt->mnt_expire, fslist);
		spin_unlock(&vfsmount_lock);
	}
	up_write(&namespace_sem);
	return 0;

unlock:
	up_write(&namespace_sem);
	mntput(newmnt);
	return err;
}

// Unmounts what has stayed idle between two calls: the first marks a mount, the next takes it if
// the mark is still there and nobody uses it. A mntput in between clears the mark and so buys it
// another round.
void mark_mounts_for_expiry(list_head *mounts)
{
	LIST_HEAD(graveyard);
	LIST_HEAD(umounts);

	if (list_empty(mounts))
		return;

	down_write(&namespace_sem);
	spin_lock(&vfsmount_lock);
	for (list_head *pos = mounts->next, *n = pos->next; pos != mounts; pos = n, n = pos->next) {
		vfsmount *mnt = list_entry(pos, vfsmount, mnt_expire);
		int was_marked = mnt->mnt_expiry_mark;
		mnt->mnt_expiry_mark = 1;
		if (!was_marked || propagate_mount_busy(mnt, 1))
			continue;
		list_move(&mnt->mnt_expire, &graveyard);
	}
	// The loop ends because umount_tree unlinks mnt_expire for each mount it takes down. Submounts
	// that were in the graveyard themselves leave it along with their parent.
	while (!list_empty(&graveyard)) {
		vfsmount *mnt = list_first_entry(&graveyard, vfsmount, mnt_expire);
		touch_mnt_namespace(mnt->mnt_ns);
		umount_tree(mnt, 1, &umounts);
	}
	spin_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umounts);
}
EXPORT_SYMBOL(mark_mounts_for_expiry);

// Builds a name space around a single mount and takes over the caller's reference as that of its
// root. On failure it returns an ERR_PTR and mnt is untouched.
mnt_namespace *create_mnt_ns(vfsmount *mnt)
{
	mnt_namespace *new_ns = alloc_mnt_ns();
	if (!IS_ERR(new_ns)) {
		mnt->mnt_ns = new_ns;
		new_ns->root = mnt;
		list_add(&new_ns->list, &mnt->mnt_list);
	}
	return new_ns;
}

// Returns ns itself with an added reference, or a full copy when FORK_NEW_MOUNTS is set. The
// reference taken at the start keeps ns alive during the copy and is put at the end, on failure
// too, when an ERR_PTR is returned.
mnt_namespace *copy_mnt_ns(unsigned long flags, mnt_namespace *ns, fs_struct *new_fs)
{
	BUG_ON(!ns);
	get_mnt_ns(ns);
	if (!(flags & FORK_NEW_MOUNTS))
		return ns;

	vfsmount *rootmnt = nullptr, *pwdmnt = nullptr;
	mnt_namespace *new_ns = alloc_mnt_ns();
	if (IS_ERR(new_ns))
		goto out;

	down_write(&namespace_sem);
	new_ns->root = copy_tree(ns->root, ns->root->mnt_root, CL_COPY_ALL | CL_EXPIRE);
	if (!new_ns->root) {
		up_write(&namespace_sem);
		kfree(new_ns);
		new_ns = static_cast<mnt_namespace *>(ERR_PTR(-ENOMEM));
		goto out;
	}
	spin_lock(&vfsmount_lock);
	// Inserting the name space's head into the ring that copy_tree built turns the whole ring into
	// the name space's list.
	list_add_tail(&new_ns->list, &new_ns->root->mnt_list);
	spin_unlock(&vfsmount_lock);

	// Walk both trees in step, moving new_fs's root and working directory to the copies.
	{
		// The walks stay in step because CL_COPY_ALL leaves no mount out and children are copied
		// in order. Only the mount half of root and pwd changes; the dentries are the same in both
		// trees.
		vfsmount *p = ns->root, *q = new_ns->root;
		while (p) {
			q->mnt_ns = new_ns;
			if (new_fs) {
				if (p == new_fs->root.mnt) {
					rootmnt = p;
					new_fs->root.mnt = mntget(q);
				}
				if (p == new_fs->pwd.mnt) {
					pwdmnt = p;
					new_fs->pwd.mnt = mntget(q);
				}
			}
			p = next_mnt(p, ns->root);
			q = next_mnt(q, new_ns->root);
		}
	}
	up_write(&namespace_sem);

	// new_fs's references on the old mounts are dropped only now, after namespace_sem is released,
	// since a final put may do a good deal of work.
	if (rootmnt)
		mntput(rootmnt);
	if (pwdmnt)
		mntput(pwdmnt);
out:
	put_mnt_ns(ns);
	return new_ns;
}

// The last reference takes down the whole tree. ns can be freed at the end because umount_tree has
// cleared mnt_ns in each of its mounts.
void put_mnt_ns(mnt_namespace *ns)
{
	if (__atomic_sub_fetch(&ns->count.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	LIST_HEAD(umount_list);
	down_write(&namespace_sem);
	spin_lock(&vfsmount_lock);
	vfsmount *root = ns->root;
	ns->root = nullptr;
	umount_tree(root, 0, &umount_list);
	spin_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
	kfree(ns);
}

}

namespace {
// Unmounts the shrinkable submounts below mnt that nothing uses, deepest first.
int select_submounts(vfsmount *parent, list_head *graveyard)
{
	vfsmount *this_parent = parent;
	list_head *next;
	int found = 0;

repeat:
	next = this_parent->mnt_mounts.next;
resume:
	while (next != &this_parent->mnt_mounts) {
		list_head *tmp = next;
		vfsmount *mnt = list_entry(tmp, vfsmount, mnt_child);
		next = tmp->next;
		if (!(mnt->mnt_flags & MNT_SHRINKABLE))
			continue;
		if (!list_empty(&mnt->mnt_mounts)) {
			// A mount with children is entered but not collected itself in this pass; it can
			// qualify in the next one, once its children are gone.
			this_parent = mnt;
			goto repeat;
		}
		if (!propagate_mount_busy(mnt, 1)) {
			list_move_tail(&mnt->mnt_expire, graveyard);
			found++;
		}
	}
	if (this_parent != parent) {
		next = this_parent->mnt_child.next;
		this_parent = this_parent->mnt_parent;
		goto resume;
	}
	return found;
}

// Repeats until a pass finds nothing, as each pass can bare the next level. With idle shrinkable
// mounts B and, on top of it, C, the first pass removes C and the second B.
void shrink_submounts(vfsmount *mnt, list_head *umounts)
{
	LIST_HEAD(graveyard);
	while (select_submounts(mnt, &graveyard)) {
		while (!list_empty(&graveyard)) {
			vfsmount *m = list_first_entry(&graveyard, vfsmount, mnt_expire);
			touch_mnt_namespace(m->mnt_ns);
			umount_tree(m, 1, umounts);
		}
	}
}

int do_umount(vfsmount *mnt, int flags)
{
	super_block *sb = mnt->mnt_sb;
	int retval;
	LIST_HEAD(umount_list);
	// A task without file-system state has no root to protect.
	vfsmount *task_root = current->fs ? current->fs->root.mnt : nullptr;

	if (flags & MNT_EXPIRE) {
		if (mnt == task_root || (flags & (MNT_FORCE | MNT_DETACH)))
			return -EINVAL;
		// Two references are the idle state: the one that keeps the mount in the tree and the one
		// from the caller's lookup.
		if (__atomic_load_n(&mnt->mnt_count.counter, __ATOMIC_SEQ_CST) != 2)
			return -EBUSY;
		// The first call only sets the mark and returns -EAGAIN; a second one goes ahead if no
		// mntput has cleared the mark meanwhile.
		if (!__atomic_exchange_n(&mnt->mnt_expiry_mark, 1, __ATOMIC_SEQ_CST))
			return -EAGAIN;
	}

	if ((flags & MNT_FORCE) && sb->s_op && sb->s_op->umount_begin)
		sb->s_op->umount_begin(sb);

	// The root of the task cannot go; it becomes read-only instead.
	if (mnt == task_root && !(flags & MNT_DETACH)) {
		down_write(&sb->s_umount);
		retval = 0;
		if (!(sb->s_flags & MS_RDONLY))
			retval = do_remount_sb(sb, MS_RDONLY, nullptr, 0);
		up_write(&sb->s_umount);
		return retval;
	}

	down_write(&namespace_sem);
	spin_lock(&vfsmount_lock);
	// Raised once for the whole operation, so that __touch_mnt_namespace in umount_tree sees a new
	// number and wakes the pollers.
	event++;

	if (!(flags & MNT_DETACH))
		shrink_submounts(mnt, &umount_list);

	retval = -EBUSY;
	if ((flags & MNT_DETACH) || !propagate_mount_busy(mnt, 2)) {
		// An empty mnt_list means the mount has already left its name space, for example through
		// another unmount while this task waited for the lock. It is then not taken down twice,
		// and the call still succeeds.
		if (!list_empty(&mnt->mnt_list))
			umount_tree(mnt, 1, &umount_list);
		retval = 0;
	}
	spin_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
	return retval;
}

long copy_mount_string(const void __user *data, char **where)
{
	if (!data) {
		*where = nullptr;
		return 0;
	}
	char *tmp = strndup_user(static_cast<const char __user *>(data), PAGE_BYTES);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	*where = tmp;
	return 0;
}

// Up to one page of options, copied byte by byte up to the first fault, the rest zeroed.
long copy_mount_options(const void __user *data, unsigned long *where)
{
	*where = 0;
	if (!data)
		return 0;
	auto *dst = static_cast<char *>(kzalloc(PAGE_BYTES, GFP_KERNEL));
	if (!dst)
		return -ENOMEM;
	unsigned long page = reinterpret_cast<unsigned long>(dst);
	const auto *src = static_cast<const char __user *>(data);
	unsigned long i = 0;
	for (; i < PAGE_BYTES; i++) {
		if (copy_from_user(dst + i, src + i, 1))
			break;
	}
	// Only a fault on the very first byte is an error. If 100 bytes can be read before an unmapped
	// page, those 100 are kept and the remaining 3996 stay zero.
	if (!i) {
		kfree(dst);
		return -EFAULT;
	}
	*where = page;
	return 0;
}

int do_change_type(path *p, int flag)
{
	int recurse = flag & MS_REC;
	int type = flag & ~MS_REC;
	int err = 0;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (p->dentry != p->mnt->mnt_root)
		return -EINVAL;
	if (!ve_owns_mount(p->mnt))
		return -EPERM;

	down_write(&namespace_sem);
	if (type == MS_SHARED) {
		// Ids are handed out before the spinlock is taken, since allocating them may sleep; the
		// propagation change that follows returns no error.
		err = invent_group_ids(p->mnt, recurse);
		if (err)
			goto out_unlock;
	}
	spin_lock(&vfsmount_lock);
	for (vfsmount *m = p->mnt; m; m = recurse ? next_mnt(m, p->mnt) : nullptr)
		change_mnt_propagation(m, type);
	spin_unlock(&vfsmount_lock);
out_unlock:
	up_write(&namespace_sem);
	return err;
}

// Bind mount: attaches a copy of the tree at old_name to p, with the submounts if recurse is set.
// Without recurse only the one mount is copied, so the directories beneath its submounts show
// through.
int do_loopback(path *p, char *old_name, int mnt_flags, int recurse)
{
	path old_path;
	vfsmount *mnt = nullptr;
	int err;

	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LOOKUP_FOLLOW, &old_path);
	if (err)
		return err;

	down_write(&namespace_sem);
	err = -EINVAL;
	if (IS_MNT_UNBINDABLE(old_path.mnt))
		goto out;
	if (!check_mnt(p->mnt) || !check_mnt(old_path.mnt))
		goto out;

	err = -ENOMEM;
	if (recurse)
		mnt = copy_tree(old_path.mnt, old_path.dentry, 0);
	else
		mnt = clone_mnt(old_path.mnt, old_path.dentry, 0);
	if (!mnt)
		goto out;

	// The copy keeps the flags of its source; the request can add some but not remove any.
	mnt->mnt_flags |= mnt_flags;
	err = graft_tree(mnt, p);
	if (err) {
		// Nothing has attached the copy at this point, so no propagation is needed to take it
		// down.
		LIST_HEAD(umount_list);
		spin_lock(&vfsmount_lock);
		umount_tree(mnt, 0, &umount_list);
		spin_unlock(&vfsmount_lock);
		release_mounts(&umount_list);
	}
out:
	up_write(&namespace_sem);
	path_put(&old_path);
	return err;
}

int change_mount_flags(vfsmount *mnt, int ms_flags)
{
	int readonly_request = ms_flags & MS_RDONLY;
	// Both sides are 0 or 1, as MS_RDONLY is bit 0. The current state counts as read-only if
	// either the mount or its superblock is.
	if (readonly_request == __mnt_is_readonly(mnt))
		return 0;
	if (readonly_request)
		return mnt_make_readonly(mnt);
	__mnt_unmake_readonly(mnt);
	return 0;
}

int do_remount(path *p, int flags, int mnt_flags, void *data)
{
	super_block *sb = p->mnt->mnt_sb;
	int err;

	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	if (!check_mnt(p->mnt))
		return -EINVAL;
	if (p->dentry != p->mnt->mnt_root)
		return -EINVAL;
	if (!ve_owns_mount(p->mnt))
		return -EPERM;

	down_write(&sb->s_umount);
	// With MS_BIND only this mount changes between read-only and writable; without it the
	// superblock is reconfigured, which affects each mount of that file system.
	if (flags & MS_BIND)
		err = change_mount_flags(p->mnt, flags);
	else
		err = do_remount_sb(sb, flags, data, 0);
	if (!err) {
		// Propagation and expiry state is not the caller's to change here.
		int keep = p->mnt->mnt_flags & (MNT_PNODE_MASK | MNT_SHRINKABLE);
		p->mnt->mnt_flags = (mnt_flags & ~(MNT_PNODE_MASK | MNT_SHRINKABLE)) | keep;
	}
	up_write(&sb->s_umount);
	if (!err) {
		spin_lock(&vfsmount_lock);
		touch_mnt_namespace(p->mnt->mnt_ns);
		spin_unlock(&vfsmount_lock);
	}
	return err;
}

bool tree_contains_unbindable(vfsmount *mnt)
{
	for (vfsmount *p = mnt; p; p = next_mnt(p, mnt)) {
		if (IS_MNT_UNBINDABLE(p))
			return true;
	}
	return false;
}

int do_move_mount(path *p, char *old_name)
{
	path old_path, parent_path;
	int err;

	if (!capable(CAP_VE_ADMIN))
		return -EPERM;
	if (!old_name || !*old_name)
		return -EINVAL;
	err = kern_path(old_name, LOOKUP_FOLLOW, &old_path);
	if (err)
		return err;
	if (!ve_owns_mount(old_path.mnt)) {
		path_put(&old_path);
		return -EPERM;
	}

	down_write(&namespace_sem);
	follow_mounts_down(p);
	err = -EINVAL;
	if (!check_mnt(p->mnt) || !check_mnt(old_path.mnt))
		goto out;

	err = -ENOENT;
	mutex_lock(&p->dentry->d_inode->i_mutex);
	if (is_dead_or_unhashed(p->dentry))
		goto out1;

	err = -EINVAL;
	// Only a whole mount can be moved, so old_name has to be its root, and it needs a parent to be
	// moved from.
	if (old_path.dentry != old_path.mnt->mnt_root)
		goto out1;
	if (old_path.mnt == old_path.mnt->mnt_parent)
		goto out1;
	if (!same_kind(p->dentry, old_path.dentry))
		goto out1;
	// Moving out of a shared parent is refused: detach_mnt unlinks just this one mount and would
	// leave the copies at the parent's peers behind.
	if (IS_MNT_SHARED(old_path.mnt->mnt_parent))
		goto out1;
	// A shared destination would have to copy the tree to its peers, which an unbindable mount in
	// it forbids.
	if (IS_MNT_SHARED(p->mnt) && tree_contains_unbindable(old_path.mnt))
		goto out1;
	err = -ELOOP;
	// Climbs from the destination to the top of the tree; meeting the moved mount on the way means
	// it would end up below itself.
	for (vfsmount *q = p->mnt; q->mnt_parent != q; q = q->mnt_parent) {
		if (q == old_path.mnt)
			goto out1;
	}

	err = attach_recursive_mnt(old_path.mnt, p, &parent_path);
	if (err)
		goto out1;

	// A mount moved by hand no longer expires on its own.
	list_del_init(&old_path.mnt->mnt_expire);
out1:
	mutex_unlock(&p->dentry->d_inode->i_mutex);
out:
	up_write(&namespace_sem);
	// err is 0 only if attach_recursive_mnt succeeded, and only then has parent_path been filled
	// in.
	if (!err)
		path_put(&parent_path);
	path_put(&old_path);
	return err;
}

int do_new_mount(path *p, char *type, int flags, int mnt_flags, char *name, void *data)
{
	if (!type)
		return -EINVAL;
	if (!capable(CAP_VE_ADMIN))
		return -EPERM;

	lock_kernel();
	vfsmount *mnt = do_kern_mount(type, flags, name, data);
	unlock_kernel();
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	return do_add_mount(mnt, p, mnt_flags, nullptr);
}

void init_mount_tree(void)
{
	vfsmount *mnt = do_kern_mount("rootfs", 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");
	mnt_namespace *ns = create_mnt_ns(mnt);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");

	init_task.nsproxy->mnt_ns = ns;
	get_mnt_ns(ns);

	path root = {ns->root, ns->root->mnt_root};
	set_fs_pwd(init_task.fs, &root);
	set_fs_root(init_task.fs, &root);
}
}

extern "C" {
long do_mount(char *dev_name, char *dir_name, char *type_page, unsigned long flags, void *data_page)
{
	path p;
	int retval;
	int mnt_flags = 0;

	if ((flags & MS_MGC_MSK) == MS_MGC_VAL)
		flags &= ~MS_MGC_MSK;

	// The name has to end within one page, since the lookup reads up to the terminator.
	if (!dir_name || !*dir_name || !memchr(dir_name, 0, PAGE_BYTES))
		return -EINVAL;

	if (data_page)
		static_cast<char *>(data_page)[PAGE_BYTES - 1] = 0;

	// Relative access times are the default unless MS_NOATIME is given. MS_STRICTATIME is handled
	// after both and wins: with MS_NOATIME and MS_STRICTATIME together, MNT_NOATIME is set first
	// and then cleared again.
	if (!(flags & MS_NOATIME))
		mnt_flags |= MNT_RELATIME;
	if (flags & MS_NOSUID)
		mnt_flags |= MNT_NOSUID;
	if (flags & MS_NODEV)
		mnt_flags |= MNT_NODEV;
	if (flags & MS_NOEXEC)
		mnt_flags |= MNT_NOEXEC;
	if (flags & MS_NOATIME)
		mnt_flags |= MNT_NOATIME;
	if (flags & MS_NODIRATIME)
		mnt_flags |= MNT_NODIRATIME;
	if (flags & MS_STRICTATIME)
		mnt_flags &= ~(MNT_RELATIME | MNT_NOATIME);
	if (flags & MS_RDONLY)
		mnt_flags |= MNT_READONLY;

	// These have been turned into mount flags or are not for callers to set, so they go no
	// further. MS_RDONLY stays and thus acts on the superblock of a new mount as well as on the
	// mount.
	flags &= ~(MS_NOSUID | MS_NOEXEC | MS_NODEV | MS_ACTIVE | MS_NOATIME | MS_NODIRATIME | MS_RELATIME |
		   MS_KERNMOUNT | MS_STRICTATIME);

	retval = kern_path(dir_name, LOOKUP_FOLLOW, &p);
	if (retval)
		return retval;

	// The order of the tests decides when several bits are set: MS_REMOUNT with MS_BIND reaches
	// do_remount, which then looks at MS_BIND itself.
	if (flags & MS_REMOUNT)
		retval = do_remount(&p, (int)(flags & ~MS_REMOUNT), mnt_flags, data_page);
	else if (flags & MS_BIND)
		retval = do_loopback(&p, dev_name, mnt_flags, flags & MS_REC);
	else if (flags & (MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE))
		retval = do_change_type(&p, (int)flags);
	else if (flags & MS_MOVE)
		retval = do_move_mount(&p, dev_name);
	else
		retval = do_new_mount(&p, type_page, (int)flags, mnt_flags, dev_name, data_page);

	path_put(&p);
	return retval;
}
EXPORT_SYMBOL(do_mount);

// Copies the arguments into kernel memory and runs do_mount on them. The labels at the end free in
// reverse order of acquisition, so each failure skips exactly what was not yet obtained.
long sys_mount(char __user *dev_name, char __user *dir_name, char __user *type, unsigned long flags,
	       void __user *data)
{
	long ret;
	char *kernel_type = nullptr;
	char *kernel_dir;
	char *kernel_dev = nullptr;
	unsigned long data_page;

	ret = copy_mount_string(type, &kernel_type);
	if (ret < 0)
		return ret;

	kernel_dir = getname(dir_name);
	if (IS_ERR(kernel_dir)) {
		ret = PTR_ERR(kernel_dir);
		goto out_dir;
	}

	ret = copy_mount_string(dev_name, &kernel_dev);
	if (ret < 0)
		goto out_dev;

	ret = copy_mount_options(data, &data_page);
	if (ret < 0)
		goto out_data;

	ret = do_mount(kernel_dev, kernel_dir, kernel_type, flags, reinterpret_cast<void *>(data_page));

	kfree(reinterpret_cast<void *>(data_page));
out_data:
	kfree(kernel_dev);
out_dev:
	putname(kernel_dir);
out_dir:
	kfree(kernel_type);
	return ret;
}

long sys_umount(char __user *name, int flags)
{
	path p;
	int retval;
	int lookup_flags = 0;

	if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW))
		return -EINVAL;
	if (!(flags & UMOUNT_NOFOLLOW))
		lookup_flags |= LOOKUP_FOLLOW;

	char *kname = getname(name);
	if (IS_ERR(kname))
		return PTR_ERR(kname);
	retval = kern_path(kname, lookup_flags, &p);
	putname(kname);
	if (retval)
		return retval;

	retval = -EINVAL;
	if (p.dentry != p.mnt->mnt_root)
		goto dput_and_out;
	if (!check_mnt(p.mnt))
		goto dput_and_out;
	retval = -EPERM;
	if (!capable(CAP_VE_ADMIN))
		goto dput_and_out;

	retval = do_umount(p.mnt, flags);
dput_and_out:
	// The lookup's reference must not clear the expiry mark.
	dput(p.dentry);
	mntput_no_expire(p.mnt);
	return retval;
}

long sys_oldumount(char __user *name) { return sys_umount(name, 0); }

// Looks a user name up as a directory.
static int user_path_dir(const char __user *name, path *p)
{
	char *kname = getname(name);
	if (IS_ERR(kname))
		return (int)PTR_ERR(kname);
	int err = kern_path(kname, LOOKUP_FOLLOW | LOOKUP_DIRECTORY, p);
	putname(kname);
	return err;
}

// Makes new_root the root of the name space and hangs the old root at put_old. Both mounts are
// moved with plain detach and attach, without propagation, hence the refusal of shared mounts
// where they are taken from or put.
long sys_pivot_root(const char __user *new_root, const char __user *put_old)
{
	path newp, old, parent_path, root_parent, root;
	vfsmount *tmp;
	int error;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;

	error = user_path_dir(new_root, &newp);
	if (error)
		return error;
	error = -EINVAL;
	if (!check_mnt(newp.mnt))
		goto out1;

	error = user_path_dir(put_old, &old);
	if (error)
		goto out1;

	get_fs_root(current->fs, &root);
	down_write(&namespace_sem);
	// Held until the old root is attached, so that put_old cannot be deleted after the checks
	// below.
	mutex_lock(&old.dentry->d_inode->i_mutex);
	error = -EINVAL;
	if (IS_MNT_SHARED(old.mnt) || IS_MNT_SHARED(newp.mnt->mnt_parent) || IS_MNT_SHARED(root.mnt->mnt_parent))
		goto out2;
	if (!check_mnt(root.mnt))
		goto out2;
	error = -ENOENT;
	if (newp.dentry->d_inode->i_flags & S_DEAD)
		goto out2;
	if (d_unlinked(newp.dentry) || d_unlinked(old.dentry))
		goto out2;
	error = -EBUSY;
	if (newp.mnt == root.mnt || old.mnt == root.mnt)
		goto out2;
	error = -EINVAL;
	// The caller's root and new_root both have to be roots of mounts that are attached to a
	// parent; a chroot into an ordinary directory fails here.
	if (root.mnt->mnt_root != root.dentry || root.mnt->mnt_parent == root.mnt)
		goto out2;
	if (newp.mnt->mnt_root != newp.dentry || newp.mnt->mnt_parent == newp.mnt)
		goto out2;

	spin_lock(&vfsmount_lock);
	// Climbs from put_old to the mount sitting directly on new_root's mount; its mount point must
	// then lie under new_root. Reaching a mount that is its own parent first means put_old is
	// somewhere else.
	tmp = old.mnt;
	if (tmp != newp.mnt) {
		// put_old must lie below new_root.
		for (;;) {
			if (tmp->mnt_parent == tmp)
				goto out3;
			if (tmp->mnt_parent == newp.mnt)
				break;
			tmp = tmp->mnt_parent;
		}
		if (!is_subdir(tmp->mnt_mountpoint, newp.dentry))
			goto out3;
	} else if (!is_subdir(old.dentry, newp.dentry)) {
		goto out3;
	}
	// Both mounts come off before either goes back, as root_parent has to be known for new_root to
	// take the old root's place. The saved pairs hold the old references and are put after the
	// spinlock is released.
	detach_mnt(newp.mnt, &parent_path);
	detach_mnt(root.mnt, &root_parent);
	attach_mnt(root.mnt, &old);
	attach_mnt(newp.mnt, &root_parent);
	touch_mnt_namespace(current->nsproxy->mnt_ns);
	spin_unlock(&vfsmount_lock);
	chroot_fs_refs(&root, &newp);
	error = 0;
	path_put(&root_parent);
	path_put(&parent_path);
out2:
	mutex_unlock(&old.dentry->d_inode->i_mutex);
	up_write(&namespace_sem);
	path_put(&root);
	path_put(&old);
out1:
	path_put(&newp);
	return error;
out3:
	spin_unlock(&vfsmount_lock);
	goto out2;
}

// Unmounts each mount of the given file system type in the caller's name space, busy or not, as no
// use count is tested.
void umount_ve_fs_type(file_system_type *local_fs_type)
{
	LIST_HEAD(kill);
	LIST_HEAD(umount_list);
	mnt_namespace *ns = current->nsproxy->mnt_ns;

	down_write(&namespace_sem);
	spin_lock(&vfsmount_lock);
	// Matches are first gathered on a private list, because umount_tree can remove further entries
	// from ns->list and would break a walk over it. A match taken down along with its parent
	// leaves kill through its mnt_list.
	for (list_head *pos = ns->list.next, *n = pos->next; pos != &ns->list; pos = n, n = pos->next) {
		vfsmount *mnt = list_entry(pos, vfsmount, mnt_list);
		if (mnt->mnt_sb->s_type != local_fs_type)
			continue;
		list_move(&mnt->mnt_list, &kill);
	}
	while (!list_empty(&kill)) {
		vfsmount *mnt = list_first_entry(&kill, vfsmount, mnt_list);
		list_del_init(&mnt->mnt_list);
		umount_tree(mnt, 1, &umount_list);
	}
	spin_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&umount_list);
}
EXPORT_SYMBOL(umount_ve_fs_type);

kobject *fs_kobj;

void __init mnt_init(void)
{
	init_rwsem(&namespace_sem);
	ida_init(&mnt_id_ida);
	ida_init(&mnt_group_ida);

	mnt_cache = kmem_cache_create("mnt_cache", sizeof(vfsmount), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_UBC,
				      nullptr);

	mount_hashtable = static_cast<list_head *>(kmalloc(HASH_SIZE * sizeof(list_head), GFP_KERNEL));
	if (!mount_hashtable)
		panic("Failed to allocate mount hash table\n");

	printk("Mount-cache hash table entries: %lu\n", HASH_SIZE);
	for (unsigned long u = 0; u < HASH_SIZE; u++)
		INIT_LIST_HEAD(&mount_hashtable[u]);

	int err = sysfs_init();
	if (err)
		printk(KERN_WARNING "%s: sysfs_init error: %d\n", __func__, err);
	fs_kobj = kobject_create_and_add("fs", nullptr);
	if (!fs_kobj)
		printk(KERN_WARNING "%s: kobj create error\n", __func__);
	fs_struct_cache_init();
	if (!init_task.fs)
		init_task.fs = &init_fs;
	init_rootfs();
	// Comes last: it needs the mount cache, the id allocators, the hash table, the rootfs type and
	// init_task.fs set up above.
	init_mount_tree();
}
}
