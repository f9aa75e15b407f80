// The sysfs tree: nodes, their inode numbers, add/remove batches, retiring a node while callers
// may be inside it, and the directories of kobjects (create, remove, rename, move).
#include "sysfs.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/idr.h>
#include <quorv/kobject.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

#include <asm/system.h>

extern "C" {
// Guards the shape of the tree: child lists, parent links and names. It is taken after a
// directory's i_mutex, and sysfs_rename_mutex is taken before both.
DEFINE_MUTEX(sysfs_mutex);
// Held over rename, move and chmod. sysfs_get_dentry follows s_parent and s_name without
// sysfs_mutex, so this lock has to keep the path still.
DEFINE_MUTEX(sysfs_rename_mutex);
// Covers the step in sysfs_remove_dir that takes a kobject's directory pointer and clears it.
DEFINE_SPINLOCK(sysfs_assoc_lock);
kmem_cache *sysfs_dir_cachep;

// The static root. Its number 1 lies below the range sysfs_alloc_ino hands out, and its initial
// reference keeps it from being released.
sysfs_dirent sysfs_root = {
	.s_count = {1},
	.s_active = {0},
	.s_parent = nullptr,
	.s_sibling = nullptr,
	.s_name = "",
	.s_dir = {nullptr, nullptr},
	.s_flags = SYSFS_DIR,
	.s_ino = 1,
	.s_mode = S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO,
	.s_iattr = nullptr,
};
}

namespace {
DEFINE_SPINLOCK(sysfs_ino_lock);
DEFINE_IDA(sysfs_ino_ida);

// Hands out the lowest free number from 2 up. The IDA needs memory set aside beforehand and
// answers -EAGAIN when it has none.
int sysfs_alloc_ino(unsigned int *pino)
{
	int ino, rc;
retry:
	spin_lock(&sysfs_ino_lock);
	rc = ida_get_new_above(&sysfs_ino_ida, 2, &ino);
	spin_unlock(&sysfs_ino_lock);
	if (rc == -EAGAIN) {
		// The refill may sleep, so it happens outside the spinlock. Another caller can use it up
		// first, hence the loop; a result of 0 means out of memory.
		if (ida_pre_get(&sysfs_ino_ida, GFP_KERNEL))
			goto retry;
		rc = -ENOMEM;
	}
	*pino = (unsigned int)ino;
	return rc;
}

void sysfs_free_ino(unsigned int ino)
{
	spin_lock(&sysfs_ino_lock);
	ida_remove(&sysfs_ino_ida, (int)ino);
	spin_unlock(&sysfs_ino_lock);
}

// Links sd into its parent's child list, behind every node with a lower or equal number.
void sysfs_link_sibling(sysfs_dirent *sd)
{
	sysfs_dirent *parent_sd = sd->s_parent;
	// A sibling link that is still set means the node is on a child list or in a removal batch.
	BUG_ON(sd->s_sibling);
	sysfs_dirent **pos = &parent_sd->s_dir.children;
	// Keeps the list in ascending order of number: between children 5 and 9, a new 7 stops at 9
	// and is linked before it.
	while (*pos) {
		if (sd->s_ino < (*pos)->s_ino)
			break;
		pos = &(*pos)->s_sibling;
	}
	sd->s_sibling = *pos;
	*pos = sd;
}

void sysfs_unlink_sibling(sysfs_dirent *sd)
{
	// Walks the links rather than the nodes, so removing the first child needs no special case. It
	// searches the list of s_parent, which must therefore still be the old parent.
	for (sysfs_dirent **pos = &sd->s_parent->s_dir.children; *pos; pos = &(*pos)->s_sibling) {
		if (*pos == sd) {
			*pos = sd->s_sibling;
			sd->s_sibling = nullptr;
			break;
		}
	}
}

// Waits until nobody is inside the node's operations and keeps newcomers out.
void sysfs_deactivate(sysfs_dirent *sd)
{
	DECLARE_COMPLETION(wait);
	BUG_ON(sd->s_sibling || !(sd->s_flags & SYSFS_FLAG_REMOVED));
	// Set before the bias is added, because the last caller may leave and signal it right
	// afterwards. The completion is on this stack, which stays valid since the function waits
	// whenever a caller was inside.
	sd->s_completion = &wait;
	// The bias makes the count negative, which sysfs_get_active refuses. With 2 callers inside,
	// the count becomes bias + 2; their two puts bring it to bias + 1 and then to the bias itself,
	// and that last one wakes this wait. An old value of 0 means nobody will signal.
	int v = __atomic_fetch_add(&sd->s_active.counter, SD_DEACTIVATED_BIAS, __ATOMIC_SEQ_CST);
	if (v != 0)
		wait_for_completion(&wait);
	sd->s_sibling = nullptr;
}

// Unhashes the node's cached dentries so that path lookups stop finding it, then lowers the
// inode's link count. Without a cached inode there is nothing to do.
void sysfs_drop_dentry(sysfs_dirent *sd)
{
	super_block *sb = sysfs_ve_sb();
	if (!sb)
		return;
	inode *inode = ilookup(sb, sd->s_ino);
	if (!inode)
		return;
	for (;;) {
		dentry *found = nullptr;
		spin_lock(&dcache_lock);
		for (dentry *d : list_entries(&inode->i_dentry, &dentry::d_alias)) {
			if (d_unhashed(d))
				continue;
			// The reference keeps the dentry valid once dcache_lock is dropped. The dput that may
			// free it runs outside the lock, after which the search starts again from the head of
			// the list.
			found = dget_locked(d);
			spin_lock(&d->d_lock);
			__d_drop(d);
			spin_unlock(&d->d_lock);
			break;
		}
		spin_unlock(&dcache_lock);
		if (!found)
			break;
		dput(found);
	}
	mutex_lock(&inode->i_mutex);
	inode->i_ctime = current_kernel_time();
	drop_nlink(inode);
	// A directory has a second link, its own "." entry.
	if (sysfs_type(sd) == SYSFS_DIR)
		drop_nlink(inode);
	mutex_unlock(&inode->i_mutex);
	iput(inode);
}

int sysfs_ilookup_test(inode *inode, void *arg)
{
	return inode->i_ino == static_cast<sysfs_dirent *>(arg)->s_ino;
}

// On success the first reference belongs to the tree, and sysfs_addrm_finish drops it at removal;
// *p_sd is a plain pointer. On failure the node was never linked and has no parent yet, so the put
// frees just the node.
int create_dir(kobject *kobj, sysfs_dirent *parent_sd, const char *name, sysfs_dirent **p_sd)
{
	umode_t mode = S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO;
	sysfs_dirent *sd = sysfs_new_dirent(name, mode, SYSFS_DIR);
	if (!sd)
		return -ENOMEM;
	sd->s_dir.kobj = kobj;

	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, parent_sd);
	int rc = sysfs_add_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	if (rc == 0)
		*p_sd = sd;
	else
		sysfs_put(sd);
	return rc;
}

void remove_dir(sysfs_dirent *sd)
{
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, sd->s_parent);
	sysfs_remove_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
}

// The child of parent_sd on the way down to sd.
sysfs_dirent *sysfs_child_towards(sysfs_dirent *parent_sd, sysfs_dirent *sd)
{
	// sd must lie below parent_sd; otherwise the walk would run past the root to a null parent.
	sysfs_dirent *cur = sd;
	while (cur->s_parent != parent_sd)
		cur = cur->s_parent;
	return cur;
}
}  // namespace

extern "C" {

// Makes an unlinked node with one reference, owned by the caller. The type decides whether the
// name is copied; an uncopied name must outlive the node. Any failure undoes the earlier steps and
// gives null.
sysfs_dirent *sysfs_new_dirent(const char *name, umode_t mode, int type)
{
	char *dup_name = nullptr;
	if (type & SYSFS_COPY_NAME) {
		dup_name = kstrdup(name, GFP_KERNEL);
		if (!dup_name)
			return nullptr;
		name = dup_name;
	}
	auto *sd = static_cast<sysfs_dirent *>(kmem_cache_zalloc(sysfs_dir_cachep, GFP_KERNEL));
	if (!sd) {
		kfree(dup_name);
		return nullptr;
	}
	if (sysfs_alloc_ino(&sd->s_ino)) {
		kmem_cache_free(sysfs_dir_cachep, sd);
		kfree(dup_name);
		return nullptr;
	}
	sd->s_count.counter = 1;
	sd->s_active.counter = 0;
	sd->s_name = name;
	sd->s_mode = mode;
	sd->s_flags = (unsigned)type;
	return sd;
}
EXPORT_SYMBOL(sysfs_new_dirent);

// Frees a node whose last reference is gone. Each linked node holds a reference on its parent, so
// freeing one can free the parent too; the loop climbs the tree without using stack for each
// level.
void release_sysfs_dirent(sysfs_dirent *sd)
{
	sysfs_dirent *parent_sd;
repeat:
	// Read first, because the node is freed before the parent's reference is dropped.
	parent_sd = sd->s_parent;
	if (sysfs_type(sd) == SYSFS_KOBJ_LINK)
		sysfs_put(sd->s_symlink.target_sd);
	if (sysfs_type(sd) & SYSFS_COPY_NAME)
		kfree(sd->s_name);
	kfree(sd->s_iattr);
	sysfs_free_ino(sd->s_ino);
	kmem_cache_free(sysfs_dir_cachep, sd);

	sd = parent_sd;
	if (sd && __atomic_sub_fetch(&sd->s_count.counter, 1, __ATOMIC_SEQ_CST) == 0)
		goto repeat;
}

sysfs_dirent *sysfs_get(sysfs_dirent *sd) { return __sysfs_get(sd); }
EXPORT_SYMBOL(sysfs_get);
void sysfs_put(sysfs_dirent *sd) { __sysfs_put(sd); }
EXPORT_SYMBOL(sysfs_put);

// Enters a node's operations unless it is being retired. Testing and adding must be one atomic
// step, or a caller could slip in after sysfs_deactivate had counted those inside. A failed
// exchange reloads v, so the sign is tested again.
sysfs_dirent *sysfs_get_active(sysfs_dirent *sd)
{
	if (!sd)
		return nullptr;
	int v = __atomic_load_n(&sd->s_active.counter, __ATOMIC_SEQ_CST);
	for (;;) {
		if (v < 0)
			return nullptr;
		if (__atomic_compare_exchange_n(&sd->s_active.counter, &v, v + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return sd;
		cpu_relax();
	}
}

void sysfs_put_active(sysfs_dirent *sd)
{
	if (!sd)
		return;
	int v = __atomic_sub_fetch(&sd->s_active.counter, 1, __ATOMIC_SEQ_CST);
	if (v != SD_DEACTIVATED_BIAS)
		return;
	// The deactivator set the completion before adding the bias.
	complete(sd->s_completion);
}

// Holds the parent as well as the node, since callbacks use the parent's kobject. If the node
// itself is gone, the parent's reference is given back.
sysfs_dirent *sysfs_get_active_two(sysfs_dirent *sd)
{
	if (sd->s_parent && !sysfs_get_active(sd->s_parent))
		return nullptr;
	if (sysfs_get_active(sd))
		return sd;
	sysfs_put_active(sd->s_parent);
	return nullptr;
}

void sysfs_put_active_two(sysfs_dirent *sd)
{
	sysfs_put_active(sd);
	if (sd->s_parent)
		sysfs_put_active(sd->s_parent);
}

// Opens a batch of additions or removals under parent_sd and returns with sysfs_mutex held, plus
// the i_mutex of the parent's inode if that is cached. sysfs_addrm_finish must follow in every
// case.
void sysfs_addrm_start(sysfs_addrm_cxt *acxt, sysfs_dirent *parent_sd)
{
	memset(acxt, 0, sizeof(*acxt));
	acxt->parent_sd = parent_sd;

	mutex_lock(&sysfs_mutex);
	super_block *sb = sysfs_ve_sb();
	if (!sb)
		return;
	inode *inode = ilookup5(sb, parent_sd->s_ino, sysfs_ilookup_test, parent_sd);
	if (!inode)
		return;
	WARN_ON(inode->i_state & I_NEW);
	acxt->parent_inode = inode;
	// i_mutex comes before sysfs_mutex.
	if (!mutex_trylock(&inode->i_mutex)) {
		// The tree can change while sysfs_mutex is released, so callers look up children after
		// this function and not before. The inode stays valid through the reference from ilookup5.
		mutex_unlock(&sysfs_mutex);
		mutex_lock(&inode->i_mutex);
		mutex_lock(&sysfs_mutex);
	}
}

// The duplicate test comes before any change, so a refused node keeps a null s_parent and holds no
// reference on the directory.
int __sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	if (sysfs_find_dirent(acxt->parent_sd, sd->s_name))
		return -EEXIST;
	sd->s_parent = sysfs_get(acxt->parent_sd);
	if (sysfs_type(sd) == SYSFS_DIR && acxt->parent_inode)
		inc_nlink(acxt->parent_inode);
	acxt->cnt++;
	sysfs_link_sibling(sd);
	return 0;
}

// Recurses to the root first and appends names on the way back. path must start as a terminated
// string in a buffer of PAGE_SIZE bytes.
void sysfs_pathname(sysfs_dirent *sd, char *path)
{
	if (sd->s_parent) {
		sysfs_pathname(sd->s_parent, path);
		strlcat(path, "/", PAGE_SIZE);
	}
	strlcat(path, sd->s_name, PAGE_SIZE);
}

int sysfs_add_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	int ret = __sysfs_add_one(acxt, sd);
	if (ret != -EEXIST)
		return ret;
	auto *path = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (path) {
		sysfs_pathname(acxt->parent_sd, path);
		strlcat(path, "/", PAGE_SIZE);
		strlcat(path, sd->s_name, PAGE_SIZE);
	}
	WARN(1, KERN_WARNING "sysfs: cannot create duplicate filename '%s'\n", path ? path : sd->s_name);
	kfree(path);
	return ret;
}

// Unlinks the node and queues it in the batch, reusing s_sibling as the queue's link. Waiting for
// callers and freeing are left to sysfs_addrm_finish.
void sysfs_remove_one(sysfs_addrm_cxt *acxt, sysfs_dirent *sd)
{
	BUG_ON(sd->s_flags & SYSFS_FLAG_REMOVED);
	sysfs_unlink_sibling(sd);
	sd->s_flags |= SYSFS_FLAG_REMOVED;
	sd->s_sibling = acxt->removed;
	acxt->removed = sd;
	if (sysfs_type(sd) == SYSFS_DIR && acxt->parent_inode)
		drop_nlink(acxt->parent_inode);
	acxt->cnt++;
}

// Drops both locks before retiring the queued nodes. Waiting in sysfs_deactivate with sysfs_mutex
// held would deadlock with a callback that needs that mutex.
void sysfs_addrm_finish(sysfs_addrm_cxt *acxt)
{
	mutex_unlock(&sysfs_mutex);
	if (acxt->parent_inode) {
		inode *inode = acxt->parent_inode;
		if (acxt->cnt)
			inode->i_ctime = inode->i_mtime = current_kernel_time();
		mutex_unlock(&inode->i_mutex);
		iput(inode);
	}
	while (acxt->removed) {
		sysfs_dirent *sd = acxt->removed;
		acxt->removed = sd->s_sibling;
		// Cleared after the next entry is saved, because sysfs_deactivate insists on a null link.
		sd->s_sibling = nullptr;
		sysfs_drop_dentry(sd);
		sysfs_deactivate(sd);
		unmap_bin_file(sd);
		// Drops the tree's reference; the node itself lives on while others, such as open files,
		// still hold it.
		sysfs_put(sd);
	}
}

// The caller holds sysfs_mutex. No reference is taken, so the result is good only until that lock
// is dropped.
sysfs_dirent *sysfs_find_dirent(sysfs_dirent *parent_sd, const char *name)
{
	for (sysfs_dirent *sd = parent_sd->s_dir.children; sd; sd = sd->s_sibling)
		if (!strcmp(sd->s_name, name))
			return sd;
	return nullptr;
}

sysfs_dirent *sysfs_get_dirent(sysfs_dirent *parent_sd, const char *name)
{
	mutex_lock(&sysfs_mutex);
	sysfs_dirent *sd = sysfs_get(sysfs_find_dirent(parent_sd, name));
	mutex_unlock(&sysfs_mutex);
	return sd;
}
EXPORT_SYMBOL(sysfs_get_dirent);

int sysfs_hash_and_remove(sysfs_dirent *dir_sd, const char *name)
{
	if (!dir_sd)
		return -ENOENT;
	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, dir_sd);
	sysfs_dirent *sd = sysfs_find_dirent(dir_sd, name);
	if (sd)
		sysfs_remove_one(&acxt, sd);
	sysfs_addrm_finish(&acxt);
	// The node may already be freed here; only the pointer is tested.
	return sd ? 0 : -ENOENT;
}

// Walks from the mount's root towards sd, looking up one path component at a time and holding one
// dentry reference at each step. The caller holds sysfs_rename_mutex and must dput the result.
dentry *sysfs_get_dentry(sysfs_dirent *sd)
{
	super_block *sb = sysfs_ve_sb();
	// Only a container with sysfs mounted has dentries to find.
	if (!sb || !sb->s_root)
		return static_cast<dentry *>(ERR_PTR(-ENOENT));
	dentry *d = dget(sb->s_root);
	while (d->d_fsdata != sd) {
		sysfs_dirent *cur = sysfs_child_towards(static_cast<sysfs_dirent *>(d->d_fsdata), sd);
		mutex_lock(&d->d_inode->i_mutex);
		dentry *next = lookup_one_noperm(cur->s_name, d);
		mutex_unlock(&d->d_inode->i_mutex);
		dput(d);
		if (IS_ERR(next))
			return next;
		d = next;
	}
	return d;
}

int sysfs_create_subdir(kobject *kobj, const char *name, sysfs_dirent **p_sd)
{
	return create_dir(kobj, kobj->sd, name, p_sd);
}

void sysfs_remove_subdir(sysfs_dirent *sd) { remove_dir(sd); }

int sysfs_create_dir(kobject *kobj)
{
	if (!sysfs_ve_sb())
		return 0;
	BUG_ON(!kobj);
	sysfs_dirent *parent_sd = kobj->parent ? kobj->parent->sd : sysfs_ve_root();
	// A parent made while there was no sysfs has no directory to hold this one.
	if (!parent_sd)
		return -ENOENT;
	sysfs_dirent *sd = nullptr;
	int error = create_dir(kobj, parent_sd, kobject_name(kobj), &sd);
	if (!error)
		kobj->sd = sd;
	return error;
}

// Removes the directory in two batches: first the children that are not directories, then the
// directory itself. Subdirectories are passed over.
void sysfs_remove_dir(kobject *kobj)
{
	if (!sysfs_ve_sb())
		return;
	spin_lock(&sysfs_assoc_lock);
	sysfs_dirent *sd = kobj->sd;
	// Cleared under the lock so that only one caller gets the directory to remove.
	kobj->sd = nullptr;
	spin_unlock(&sysfs_assoc_lock);
	if (!sd)
		return;

	sysfs_addrm_cxt acxt;
	sysfs_addrm_start(&acxt, sd);
	sysfs_dirent **pos = &sd->s_dir.children;
	// sysfs_remove_one already makes *pos point to the next child, so pos advances only past the
	// directories that stay.
	while (*pos) {
		sysfs_dirent *child = *pos;
		if (sysfs_type(child) != SYSFS_DIR)
			sysfs_remove_one(&acxt, child);
		else
			pos = &child->s_sibling;
	}
	sysfs_addrm_finish(&acxt);
	remove_dir(sd);
}

// Changes the node's name and its dentry's name under the same locks, so that lookups see both
// together. A missing directory or an unchanged name counts as success.
int sysfs_rename_dir(kobject *kobj, const char *new_name)
{
	if (!sysfs_ve_sb())
		return 0;
	sysfs_dirent *sd = kobj->sd;
	dentry *parent = nullptr, *old_dentry = nullptr, *new_dentry = nullptr;
	const char *dup_name = nullptr;
	int error;

	mutex_lock(&sysfs_rename_mutex);
	error = 0;
	if (!sd || !strcmp(sd->s_name, new_name))
		goto out;

	old_dentry = sysfs_get_dentry(sd);
	if (IS_ERR(old_dentry)) {
		error = (int)PTR_ERR(old_dentry);
		old_dentry = nullptr;
		goto out;
	}
	parent = old_dentry->d_parent;
	mutex_lock(&parent->d_inode->i_mutex);
	mutex_lock(&sysfs_mutex);

	error = -EEXIST;
	if (sysfs_find_dirent(sd->s_parent, new_name))
		goto out_unlock;
	error = -ENOMEM;
	new_dentry = d_alloc_name(parent, new_name);
	if (!new_dentry)
		goto out_unlock;
	dup_name = kstrdup(new_name, GFP_KERNEL);
	if (!dup_name)
		goto out_unlock;

	// The old copy is freed after unlocking.
	{
		// After the swap dup_name holds the old name, so the kfree below frees whichever copy is
		// not in use.
		const char *old = sd->s_name;
		sd->s_name = dup_name;
		dup_name = old;
	}
	// d_move needs a target dentry, so an empty one is hashed under the new name first. The old
	// dentry then takes its place and stays valid for its holders.
	d_add(new_dentry, nullptr);
	d_move(old_dentry, new_dentry);
	error = 0;
out_unlock:
	mutex_unlock(&sysfs_mutex);
	mutex_unlock(&parent->d_inode->i_mutex);
	kfree(dup_name);
	dput(new_dentry);
	dput(old_dentry);
out:
	mutex_unlock(&sysfs_rename_mutex);
	return error;
}

// Moves a directory under another parent, or under the root when the new parent has no directory.
// Moving to the present parent succeeds without any change.
int sysfs_move_dir(kobject *kobj, kobject *new_parent_kobj)
{
	sysfs_dirent *sd = kobj->sd;
	dentry *old_parent, *new_parent = nullptr, *old_dentry = nullptr, *new_dentry = nullptr;
	int error;

	mutex_lock(&sysfs_rename_mutex);
	// A kobject made while there was no sysfs has nothing to move.
	error = 0;
	if (!sd || !sysfs_ve_sb())
		goto out;
	BUG_ON(!sd->s_parent);
	{
		sysfs_dirent *new_parent_sd =
			new_parent_kobj && new_parent_kobj->sd ? new_parent_kobj->sd : sysfs_ve_root();
		if (sd->s_parent == new_parent_sd)
			goto out;

		old_dentry = sysfs_get_dentry(sd);
		if (IS_ERR(old_dentry)) {
			error = (int)PTR_ERR(old_dentry);
			old_dentry = nullptr;
			goto out;
		}
		old_parent = old_dentry->d_parent;

		new_parent = sysfs_get_dentry(new_parent_sd);
		if (IS_ERR(new_parent)) {
			error = (int)PTR_ERR(new_parent);
			new_parent = nullptr;
			goto out;
		}
	again:
		mutex_lock(&old_parent->d_inode->i_mutex);
		// Two moves in opposite directions would take these locks in opposite order. Trying the
		// second and giving back the first on failure avoids a deadlock.
		if (!mutex_trylock(&new_parent->d_inode->i_mutex)) {
			mutex_unlock(&old_parent->d_inode->i_mutex);
			goto again;
		}
		mutex_lock(&sysfs_mutex);

		error = -EEXIST;
		if (sysfs_find_dirent(new_parent_sd, sd->s_name))
			goto out_unlock;
		error = -ENOMEM;
		new_dentry = d_alloc_name(new_parent, sd->s_name);
		if (!new_dentry)
			goto out_unlock;
		error = 0;
		d_add(new_dentry, nullptr);
		d_move(old_dentry, new_dentry);

		// The order matters: unlinking searches the old s_parent's list and linking uses the new
		// one. The new parent's reference is taken before the old one is dropped.
		sysfs_unlink_sibling(sd);
		sysfs_get(new_parent_sd);
		drop_nlink(old_parent->d_inode);
		sysfs_put(sd->s_parent);
		sd->s_parent = new_parent_sd;
		inc_nlink(new_parent->d_inode);
		sysfs_link_sibling(sd);

	out_unlock:
		mutex_unlock(&sysfs_mutex);
		mutex_unlock(&new_parent->d_inode->i_mutex);
		mutex_unlock(&old_parent->d_inode->i_mutex);
	}
out:
	dput(new_parent);
	dput(old_dentry);
	dput(new_dentry);
	mutex_unlock(&sysfs_rename_mutex);
	return error;
}
}
