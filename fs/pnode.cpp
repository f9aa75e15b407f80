// Mount propagation: peer groups of shared mounts, masters and slaves, and the copies a
// mount or an unmount repeats below the mounts that receive propagation.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>

namespace {
vfsmount *next_peer(vfsmount *p) { return list_entry(p->mnt_share.next, vfsmount, mnt_share); }
vfsmount *first_slave(vfsmount *p) { return list_entry(p->mnt_slave_list.next, vfsmount, mnt_slave); }
vfsmount *next_slave(vfsmount *p) { return list_entry(p->mnt_slave.next, vfsmount, mnt_slave); }

// A peer with the same root if there is one, else any other peer, else none.
vfsmount *get_peer_under_root(vfsmount *mnt)
{
	vfsmount *m = mnt;
	do {
		m = next_peer(m);
		if (m != mnt && m->mnt_root == mnt->mnt_root)
			return m;
	} while (m != mnt);
	return nullptr;
}

int do_make_slave(vfsmount *mnt)
{
	vfsmount *peer_mnt = mnt, *master = mnt->mnt_master;

	// Slaves follow a peer with the same root if the group has one, else any peer.
	peer_mnt = get_peer_under_root(mnt);
	if (!peer_mnt && !list_empty(&mnt->mnt_share))
		peer_mnt = next_peer(mnt);
	if (peer_mnt == mnt)
		peer_mnt = nullptr;

	if (IS_MNT_SHARED(mnt) && list_empty(&mnt->mnt_share))
		mnt_release_group_id(mnt);

	list_del_init(&mnt->mnt_share);
	mnt->mnt_group_id = 0;

	if (peer_mnt)
		master = peer_mnt;

	if (master) {
		for (vfsmount *slave_mnt : list_entries(&mnt->mnt_slave_list, &vfsmount::mnt_slave))
			slave_mnt->mnt_master = master;
		list_move(&mnt->mnt_slave, &master->mnt_slave_list);
		// The slaves join the new master's list after mnt.
		list_head *pos = &mnt->mnt_slave;
		while (!list_empty(&mnt->mnt_slave_list)) {
			list_head *e = mnt->mnt_slave_list.next;
			list_del(e);
			list_add(e, pos);
			pos = e;
		}
	} else {
		while (!list_empty(&mnt->mnt_slave_list)) {
			vfsmount *slave_mnt = first_slave(mnt);
			list_del_init(&slave_mnt->mnt_slave);
			slave_mnt->mnt_master = nullptr;
		}
	}
	mnt->mnt_master = master;
	CLEAR_MNT_SHARED(mnt);
	return 0;
}

// The next mount in the propagation tree of origin, depth first: slaves before peers.
vfsmount *propagation_next(vfsmount *m, vfsmount *origin)
{
	if (!IS_MNT_NEW(m) && !list_empty(&m->mnt_slave_list))
		return first_slave(m);

	for (;;) {
		vfsmount *next;
		vfsmount *master = m->mnt_master;

		if (master == origin->mnt_master) {
			next = next_peer(m);
			return next == origin ? nullptr : next;
		} else if (m->mnt_slave.next != &master->mnt_slave_list) {
			return next_slave(m);
		}
		m = master;
	}
}

// The source and clone type for copying into dest, stepping up from the previous pair.
vfsmount *get_source(vfsmount *dest, vfsmount *last_dest, vfsmount *last_src, int *type)
{
	vfsmount *p_last_src = nullptr;
	vfsmount *p_last_dest = nullptr;

	*type = CL_PROPAGATION;
	if (IS_MNT_SHARED(dest))
		*type |= CL_MAKE_SHARED;

	while (last_dest != dest->mnt_master) {
		p_last_dest = last_dest;
		p_last_src = last_src;
		last_dest = last_dest->mnt_master;
		last_src = last_src->mnt_master;
	}

	if (p_last_dest) {
		do {
			p_last_dest = next_peer(p_last_dest);
		} while (IS_MNT_NEW(p_last_dest));
	}

	if (dest != p_last_dest) {
		*type |= CL_SLAVE;
		return last_src;
	}
	return p_last_src;
}

// Whether (mnt, d) lies within root: up the mount ancestry to root's mount, then the dentries.
bool is_path_reachable(vfsmount *mnt, dentry *d, const path *root)
{
	while (mnt != root->mnt && mnt->mnt_parent != mnt) {
		d = mnt->mnt_mountpoint;
		mnt = mnt->mnt_parent;
	}
	return mnt == root->mnt && is_subdir(d, root->dentry);
}

// A member of mnt's peer ring in name space ns whose root is visible under root.
vfsmount *get_peer_under_root_in(vfsmount *mnt, mnt_namespace *ns, const path *root)
{
	vfsmount *m = mnt;
	do {
		if (m->mnt_ns == ns && is_path_reachable(m, m->mnt_root, root))
			return m;
		m = next_peer(m);
	} while (m != mnt);
	return nullptr;
}

// In use when the count exceeds what the caller holds.
int do_refcount_check(vfsmount *mnt, int count)
{
	int mycount = __atomic_load_n(&mnt->mnt_count.counter, __ATOMIC_SEQ_CST) - mnt->mnt_ghosts;
	return mycount > count;
}
}

extern "C" {
void change_mnt_propagation(vfsmount *mnt, int type)
{
	if (type == MS_SHARED) {
		set_mnt_shared(mnt);
		return;
	}
	do_make_slave(mnt);
	if (type != MS_SLAVE) {
		list_del_init(&mnt->mnt_slave);
		mnt->mnt_master = nullptr;
		if (type == MS_UNBINDABLE)
			mnt->mnt_flags |= MNT_UNBINDABLE;
		else
			mnt->mnt_flags &= ~MNT_UNBINDABLE;
	}
}

int propagate_mnt(vfsmount *dest_mnt, dentry *dest_dentry, vfsmount *source_mnt, list_head *tree_list)
{
	int ret = 0;
	vfsmount *prev_dest_mnt = dest_mnt;
	vfsmount *prev_src_mnt = source_mnt;
	LIST_HEAD(tmp_list);
	LIST_HEAD(umount_list);

	for (vfsmount *m = propagation_next(dest_mnt, dest_mnt); m; m = propagation_next(m, dest_mnt)) {
		int type;
		if (IS_MNT_NEW(m))
			continue;

		vfsmount *source = get_source(m, prev_dest_mnt, prev_src_mnt, &type);
		vfsmount *child = copy_tree(source, source->mnt_root, type);
		if (!child) {
			ret = -ENOMEM;
			list_splice_init(&tmp_list, tree_list);
			goto out;
		}

		if (is_subdir(dest_dentry, m->mnt_root)) {
			mnt_set_mountpoint(m, dest_dentry, child);
			list_add_tail(&child->mnt_hash, tree_list);
		} else {
			// The receiving mount was bound from a subdirectory without the mount point:
			// the copy has no place there.
			list_add_tail(&child->mnt_hash, &tmp_list);
		}
		prev_dest_mnt = m;
		prev_src_mnt = child;
	}
out:
	spin_lock(&vfsmount_lock);
	while (!list_empty(&tmp_list)) {
		vfsmount *child = list_first_entry(&tmp_list, vfsmount, mnt_hash);
		umount_tree(child, 0, &umount_list);
	}
	spin_unlock(&vfsmount_lock);
	release_mounts(&umount_list);
	return ret;
}

int propagate_mount_busy(vfsmount *mnt, int refcnt)
{
	vfsmount *parent = mnt->mnt_parent;
	int ret = 0;

	if (mnt == parent)
		return do_refcount_check(mnt, refcnt);

	// The caller's own reference is in refcnt; a mount with children is busy in any case.
	if (!list_empty(&mnt->mnt_mounts) || do_refcount_check(mnt, refcnt))
		return 1;

	for (vfsmount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
		vfsmount *child = __lookup_mnt(m, mnt->mnt_mountpoint, 0);
		if (child && list_empty(&child->mnt_mounts) && (ret = do_refcount_check(child, 1)))
			break;
	}
	return ret;
}

int get_dominating_id(vfsmount *mnt, const path *root)
{
	for (vfsmount *m = mnt->mnt_master; m; m = m->mnt_master) {
		vfsmount *d = get_peer_under_root_in(m, mnt->mnt_ns, root);
		if (d)
			return d->mnt_group_id;
	}
	return 0;
}

int propagate_umount(list_head *list)
{
	for (list_head *pos = list->next; pos != list; pos = pos->next) {
		vfsmount *mnt = list_entry(pos, vfsmount, mnt_hash);
		vfsmount *parent = mnt->mnt_parent;
		if (parent == mnt)
			continue;
		dentry *mountpoint = mnt->mnt_mountpoint;

		for (vfsmount *m = propagation_next(parent, parent); m; m = propagation_next(m, parent)) {
			vfsmount *child = __lookup_mnt(m, mountpoint, 0);
			// Only a counterpart without mounts of its own goes too.
			if (child && list_empty(&child->mnt_mounts) && child != mnt)
				list_move_tail(&child->mnt_hash, list);
		}
	}
	return 0;
}
}
