// The dentry cache: names in directories bound to inodes (or to nothing), the global name
// hash, the per-instance unused lists and their pruning, and the start-up of the name caches.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/init.h>
#include <quorv/mmzone.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seqlock.h>
#include <quorv/shrinker.h>
#include <quorv/kernel_stat.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <asm/msr.h>
#include <stddef.h>

extern "C" {
// Keeps names in memory as a tree of reference-counted dentries, each child holding a reference on
// its parent. d_alloc makes an unhashed entry, the instantiate and rehash functions bind it to an
// inode and make it findable, and dput either parks an unused entry on its super block's LRU list
// or destroys it. The shrinkers later take entries from the tail of that list. dcache_lock guards
// the tree, alias and LRU lists and is taken before any d_lock; lookups walk the hash chains under
// RCU and take only d_lock. Renames also raise rename_lock, which makes a failed lookup try again.
hlist_head *dentry_hashtable;
unsigned int d_hash_mask;
unsigned int d_hash_shift;
DEFINE_SPINLOCK(dcache_lock);
seqlock_t rename_lock = __SEQLOCK_UNLOCKED(rename_lock);
dentry_stat_t dentry_stat = {0, 0, 45, 0, {0, 0}};
int ub_dentry_alloc_barrier;
kmem_cache *names_cachep;
}

namespace {

kmem_cache *dentry_cache;
hlist_head boot_bucket;
shrinker dcache_shrinker = {shrink_dcache_memory, DEFAULT_SEEKS, {nullptr, nullptr}, 0};

dentry *child_entry(list_head *l)
{
	return reinterpret_cast<dentry *>(reinterpret_cast<char *>(l) - offsetof(dentry, d_u.d_child));
}
dentry *lru_entry(list_head *l) { return container_of_member(l, &dentry::d_lru); }
dentry *alias_entry(list_head *l) { return container_of_member(l, &dentry::d_alias); }
dentry *hash_entry(hlist_node *n) { return container_of_member(n, &dentry::d_hash); }

int count_of(const dentry *d) { return __atomic_load_n(&d->d_count.counter, __ATOMIC_SEQ_CST); }

hlist_head *d_hash(dentry *parent, unsigned long hash)
{
	// Until a table has been set up everything shares one bucket: a mask of 0 turns every hash
	// into index 0.
	if (!dentry_hashtable) {
		d_hash_mask = 0;
		d_hash_shift = 0;
		dentry_hashtable = &boot_bucket;
	}
	// Mixing in the parent's address spreads equal names in different directories over different
	// buckets. It also means a dentry must be rehashed whenever its parent or name changes.
	hash += ((unsigned long)parent ^ 0x9e370001UL) / 32;
	hash = hash ^ ((hash ^ 0x9e370001UL) >> d_hash_shift);
	return dentry_hashtable + (hash & d_hash_mask);
}

void hlist_add(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	// The release store publishes the node only after its next pointer is set, so a lookup walking
	// without dcache_lock never follows a half-linked entry. It pairs with the acquire loads in
	// __d_lookup.
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
	n->pprev = &h->first;
}

void d_free_rcu(rcu_head *head)
{
	dentry *d = reinterpret_cast<dentry *>(reinterpret_cast<char *>(head) - offsetof(dentry, d_u.d_rcu));
	// A long name has its own allocation. It is freed here and not earlier because a lookup may
	// still be comparing it during the grace period.
	if (d->d_name.name != d->d_iname)
		kfree(d->d_name.name);
	kmem_cache_free(dentry_cache, d);
}

// Without dcache_lock; a dentry that was ever hashed is freed after a grace period (a dropped
// one keeps its poisoned back link), since a lookup may still be looking at it.
void d_free(dentry *d)
{
	if (d->d_op && d->d_op->d_release)
		d->d_op->d_release(d);
	if (hlist_unhashed(&d->d_hash)) {
		d_free_rcu(&d->d_u.d_rcu);
	} else {
		call_rcu(&d->d_u.d_rcu, d_free_rcu);
	}
}

// Releases the inode of a dentry with dcache_lock and d_lock held; returns with both dropped.
void dentry_iput(dentry *d)
{
	inode *inode = d->d_inode;
	if (inode) {
		// The inode is detached while the locks are held, so nobody can find it through this
		// dentry any more. The locks then go before iput, which may sleep. A d_iput operation
		// replaces iput and so has to drop the reference itself.
		d->d_inode = nullptr;
		list_del_init(&d->d_alias);
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
		if (!inode->i_nlink)
			fsnotify_inoderemove(inode);
		if (d->d_op && d->d_op->d_iput)
			d->d_op->d_iput(d, inode);
		else
			iput(inode);
	} else {
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
	}
}

void dentry_lru_add(dentry *d)
{
	list_add(&d->d_lru, &d->d_sb->s_dentry_lru);
	d->d_sb->s_nr_dentry_unused++;
	dentry_stat.nr_unused++;
}

void dentry_lru_add_tail(dentry *d)
{
	list_add_tail(&d->d_lru, &d->d_sb->s_dentry_lru);
	d->d_sb->s_nr_dentry_unused++;
	dentry_stat.nr_unused++;
}

// Does nothing for a dentry that is on no list, so callers need not check. The counters drop here
// even if __shrink_dcache_sb has moved the entry to a private list, because those moves leave the
// counters alone.
void dentry_lru_del_init(dentry *d)
{
	if (!list_empty(&d->d_lru)) {
		list_del_init(&d->d_lru);
		d->d_sb->s_nr_dentry_unused--;
		dentry_stat.nr_unused--;
	}
}

// With dcache_lock and d_lock held: frees the dentry and returns its parent (none for a
// root), both locks dropped.
dentry *d_kill(dentry *d)
{
	// Must come before d_free, which reuses the storage of d_child for the RCU head.
	list_del(&d->d_u.d_child);
	dentry_stat.nr_dentry--;
	dentry_iput(d);
	// The parent is still valid here: the dying child's reference on it has not been dropped. The
	// caller takes over that reference and must release it.
	dentry *parent = IS_ROOT(d) ? nullptr : d->d_parent;
	d_free(d);
	return parent;
}


// Needs dcache_lock and returns the alias with a new reference. A connected alias wins and a
// disconnected root is only the fallback; with want_discon set, connected aliases are ignored
// altogether. Unhashed aliases count only for directories.
dentry *__d_find_alias(inode *inode, int want_discon)
{
	dentry *discon_alias = nullptr;
	for (list_head *l = inode->i_dentry.next; l != &inode->i_dentry; l = l->next) {
		dentry *alias = alias_entry(l);
		if (S_ISDIR(inode->i_mode) || !d_unhashed(alias)) {
			if (IS_ROOT(alias) && (alias->d_flags & DCACHE_DISCONNECTED)) {
				discon_alias = alias;
			} else if (!want_discon) {
				__atomic_add_fetch(&alias->d_count.counter, 1, __ATOMIC_SEQ_CST);
				dentry_lru_del_init(alias);
				if (ub_dentry_on)
					__ub_dentry_charge_nofail(alias);
				return alias;
			}
		}
	}
	if (discon_alias) {
		__atomic_add_fetch(&discon_alias->d_count.counter, 1, __ATOMIC_SEQ_CST);
		dentry_lru_del_init(discon_alias);
		if (ub_dentry_on)
			__ub_dentry_charge_nofail(discon_alias);
	}
	return discon_alias;
}

// Needs dcache_lock. The caller's inode reference passes to the dentry; a null inode makes a
// negative entry, a cached record that the name does not exist.
void __d_instantiate(dentry *d, inode *inode)
{
	if (inode)
		list_add(&d->d_alias, &inode->i_dentry);
	d->d_inode = inode;
	fsnotify_d_instantiate(d, inode);
}

// The bucket is computed from the current parent and name, so both must be final before this is
// called. The caller holds dcache_lock and the entry's d_lock.
void _d_rehash(dentry *entry)
{
	entry->d_flags &= ~DCACHE_UNHASHED;
	hlist_add(&entry->d_hash, d_hash(entry->d_parent, entry->d_name.hash));
}

bool name_matches(dentry *parent, dentry *d, qstr *name)
{
	// d_compare returns 0 for equal names, like memcmp, hence the negation.
	if (parent->d_op && parent->d_op->d_compare)
		return !parent->d_op->d_compare(parent, &d->d_name, name);
	return d->d_name.len == name->len && memcmp(d->d_name.name, name->name, name->len) == 0;
}

// Exchanges the names (and lengths and hashes) of two dentries, inline or external.
void swap_names(dentry *a, dentry *b)
{
	bool a_ext = a->d_name.name != a->d_iname;
	bool b_ext = b->d_name.name != b->d_iname;
	// Ownership of an external name moves with its pointer, while inline text has to be copied
	// since it lives inside the dentry. Afterwards a name pointer is either the dentry's own
	// d_iname or an allocation it alone owns, which is what d_free_rcu relies on. The copies use
	// the old lengths, so the lengths are exchanged last.
	if (a_ext && b_ext) {
		const unsigned char *tmp = a->d_name.name;
		a->d_name.name = b->d_name.name;
		b->d_name.name = tmp;
	} else if (b_ext) {
		memcpy(b->d_iname, a->d_name.name, a->d_name.len + 1);
		a->d_name.name = b->d_name.name;
		b->d_name.name = b->d_iname;
	} else if (a_ext) {
		memcpy(a->d_iname, b->d_name.name, b->d_name.len + 1);
		b->d_name.name = a->d_name.name;
		a->d_name.name = a->d_iname;
	} else {
		unsigned char tmp[DNAME_INLINE_LEN];
		memcpy(tmp, a->d_iname, sizeof(tmp));
		memcpy(a->d_iname, b->d_iname, sizeof(tmp));
		memcpy(b->d_iname, tmp, sizeof(tmp));
	}
	unsigned len = a->d_name.len;
	a->d_name.len = b->d_name.len;
	b->d_name.len = len;
	unsigned hash = a->d_name.hash;
	a->d_name.hash = b->d_name.hash;
	b->d_name.hash = hash;
}

// Splices the disconnected root anon into the tree at dentry's place; dentry takes anon's place
// as a root. dcache_lock and anon's d_lock held.
void __d_materialise_dentry(dentry *d, dentry *anon)
{
	swap_names(d, anon);
	dentry *dparent = d->d_parent;
	dentry *aparent = anon->d_parent;

	// A root is its own parent, so a plain exchange of parents would leave one dentry pointing at
	// the other. The self-reference is translated instead: if anon was a root, d becomes its own
	// parent.
	d->d_parent = (aparent == anon) ? d : aparent;
	list_del(&d->d_u.d_child);
	if (!IS_ROOT(d))
		list_add(&d->d_u.d_child, &d->d_parent->d_subdirs);
	else
		INIT_LIST_HEAD(&d->d_u.d_child);

	anon->d_parent = (dparent == d) ? anon : dparent;
	list_del(&anon->d_u.d_child);
	if (!IS_ROOT(anon))
		list_add(&anon->d_u.d_child, &anon->d_parent->d_subdirs);
	else
		INIT_LIST_HEAD(&anon->d_u.d_child);
	anon->d_flags &= ~DCACHE_DISCONNECTED;
}

// Moves a directory's connected alias onto d, with dcache_lock held (released here): the
// alias, or an error when the move would loop or its locks are busy.
dentry *__d_unalias(dentry *d, dentry *alias)
{
	mutex *m1 = nullptr, *m2 = nullptr;
	// Within one directory the move needs no further locks. Across directories it needs the rename
	// mutex and the old parent's i_mutex, and the new place must not lie below the alias itself.
	if (alias->d_parent != d->d_parent) {
		if (d_ancestor(alias, d)) {
			spin_unlock(&dcache_lock);
			return ERR_PTR(-ELOOP);
		}
		// The rename lock order: never wait for these here.
		if (!mutex_trylock(&d->d_sb->s_vfs_rename_mutex)) {
			spin_unlock(&dcache_lock);
			return ERR_PTR(-EBUSY);
		}
		m1 = &d->d_sb->s_vfs_rename_mutex;
		if (!mutex_trylock(&alias->d_parent->d_inode->i_mutex)) {
			spin_unlock(&dcache_lock);
			mutex_unlock(m1);
			return ERR_PTR(-EBUSY);
		}
		m2 = &alias->d_parent->d_inode->i_mutex;
	}
	// Has to be released first because d_move takes it again.
	spin_unlock(&dcache_lock);
	d_move(alias, d);
	if (m2)
		mutex_unlock(m2);
	if (m1)
		mutex_unlock(m1);
	return alias;
}

// Prunes one unused dentry with dcache_lock and d_lock held, then its newly unused
// ancestors; returns with dcache_lock held.
void prune_one_dentry(dentry *d)
{
	// Unhashed first, so that no lookup can pick the dentry up while d_kill drops the locks.
	__d_drop(d);
	d = d_kill(d);
	spin_lock(&dcache_lock);
	while (d) {
		// Each dead child gives back its reference on the parent. The climb ends at the first
		// ancestor that is still used, so a chain of otherwise unused directories goes in one
		// call.
		if (__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST) != 0)
			return;
		spin_lock(&d->d_lock);
		if (d->d_op && d->d_op->d_delete)
			d->d_op->d_delete(d);
		dentry_lru_del_init(d);
		__d_drop(d);
		d = d_kill(d);
		spin_lock(&dcache_lock);
	}
}

// Without a count it empties the whole LRU list; with one it takes up to *count entries from the
// tail and leaves the unused remainder in *count. A given count must be at least 1, since it is
// decremented before it is tested. The result leaves out ancestors freed along the way.
int __shrink_dcache_sb(super_block *sb, int *count, unsigned flags)
{
	LIST_HEAD(referenced);
	LIST_HEAD(tmp);
	int cnt = count ? *count : 0;
	int pruned = 0;

	spin_lock(&dcache_lock);
restart:
	if (!count) {
		list_splice_init(&sb->s_dentry_lru, &tmp);
	} else {
		while (!list_empty(&sb->s_dentry_lru)) {
			dentry *d = lru_entry(sb->s_dentry_lru.prev);
			BUG_ON(d->d_sb != sb);
			spin_lock(&d->d_lock);
			// A recently used entry gets a second chance: it loses the mark and returns to the
			// head of the list at the end, so a later pass can take it.
			if ((flags & DCACHE_REFERENCED) && (d->d_flags & DCACHE_REFERENCED)) {
				d->d_flags &= ~DCACHE_REFERENCED;
				list_move(&d->d_lru, &referenced);
				spin_unlock(&d->d_lock);
			} else {
				list_move_tail(&d->d_lru, &tmp);
				spin_unlock(&d->d_lock);
				if (!--cnt)
					break;
			}
		}
	}
	while (!list_empty(&tmp)) {
		dentry *d = lru_entry(tmp.prev);
		dentry_lru_del_init(d);
		spin_lock(&d->d_lock);
		// __d_lookup takes references without removing entries from the LRU, so a listed dentry
		// may be in use. It just leaves the list; dput adds it again after the last use.
		if (count_of(d)) {
			spin_unlock(&d->d_lock);
			continue;
		}
		prune_one_dentry(d);
		pruned++;
	}
	// Pruning drops dcache_lock, so new entries may have been queued meanwhile.
	if (!count && !list_empty(&sb->s_dentry_lru))
		goto restart;
	if (count)
		*count = cnt;
	if (!list_empty(&referenced))
		list_splice_init(&referenced, &sb->s_dentry_lru);
	spin_unlock(&dcache_lock);
	return pruned;
}

// Tears down one tree at umount; every dentry in it must be unused.
void shrink_dcache_for_umount_subtree(dentry *d)
{
	unsigned detached = 0;
	BUG_ON(!IS_ROOT(d));

	// The locks are held only for short steps because umount has already shut out other users of
	// this tree. The LRU and hash chains are shared with other trees and still need dcache_lock.
	spin_lock(&dcache_lock);
	dentry_lru_del_init(d);
	__d_drop(d);
	spin_unlock(&dcache_lock);

	for (;;) {
		// descend to a leaf
		while (!list_empty(&d->d_subdirs)) {
			for (list_head *l = d->d_subdirs.next; l != &d->d_subdirs; l = l->next) {
				dentry *loop = child_entry(l);
				spin_lock(&dcache_lock);
				dentry_lru_del_init(loop);
				__d_drop(loop);
				spin_unlock(&dcache_lock);
			}
			d = child_entry(d->d_subdirs.next);
		}
		// consume the dentries from this leaf up through its parents until one with
		// children is found
		do {
			if (count_of(d) != 0) {
				printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%s} still in use (%d) [unmount of %s %s]\n",
				       d, d->d_inode ? d->d_inode->i_ino : 0UL, (const char *)d->d_name.name,
				       count_of(d), d->d_sb->s_type->name, d->d_sb->s_id);
				BUG();
			}
			dentry *parent = nullptr;
			if (!IS_ROOT(d)) {
				parent = d->d_parent;
				// Gives back the child's reference on its parent, so that the parent passes the
				// zero check when the loop reaches it.
				__atomic_sub_fetch(&parent->d_count.counter, 1, __ATOMIC_SEQ_CST);
			}
			list_del(&d->d_u.d_child);
			detached++;
			inode *inode = d->d_inode;
			if (inode) {
				d->d_inode = nullptr;
				list_del_init(&d->d_alias);
				if (d->d_op && d->d_op->d_iput)
					d->d_op->d_iput(d, inode);
				else
					iput(inode);
			}
			d_free(d);
			if (!parent)
				goto out;
			d = parent;
		} while (list_empty(&d->d_subdirs));
		d = child_entry(d->d_subdirs.next);
	}
out:
	spin_lock(&dcache_lock);
	dentry_stat.nr_dentry -= detached;
	spin_unlock(&dcache_lock);
}

// Moves every unused dentry of the subtree to the tail of its LRU; the number found.
int select_parent(dentry *parent)
{
	dentry *this_parent = parent;
	list_head *next;
	int found = 0;

	spin_lock(&dcache_lock);
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		list_head *tmp = next;
		dentry *d = child_entry(tmp);
		next = tmp->next;
		// Entries in use are taken off the LRU as well. Unused ones go to the tail, the end from
		// which __shrink_dcache_sb takes its victims, so passing it the number found aims it at
		// this subtree.
		dentry_lru_del_init(d);
		if (!count_of(d)) {
			dentry_lru_add_tail(d);
			found++;
		}
		if (!list_empty(&d->d_subdirs)) {
			this_parent = d;
			goto repeat;
		}
	}
	// The end of a child list: go up one level and continue with the next sibling. dcache_lock has
	// been held throughout, so the links are still valid.
	if (this_parent != parent) {
		next = this_parent->d_u.d_child.next;
		this_parent = this_parent->d_parent;
		goto resume;
	}
	spin_unlock(&dcache_lock);
	return found;
}

}  // namespace

extern "C" {

void __d_drop(dentry *d)
{
	if (!(d->d_flags & DCACHE_UNHASHED)) {
		d->d_flags |= DCACHE_UNHASHED;
		// A lookup may stand on the dentry without dcache_lock: it goes on along the
		// chain, and the record is freed only after a grace period.
		hlist_del_rcu(&d->d_hash);
	}
}

void dput(dentry *d)
{
	if (!d)
		return;
repeat:
	// With accounting on, the count and the charge must change together, so dcache_lock is taken
	// for every put. Otherwise it is taken only when the count reaches zero.
	if (ub_dentry_on) {
		spin_lock(&dcache_lock);
		if (__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST)) {
			__ub_dentry_uncharge(d);
			spin_unlock(&dcache_lock);
			return;
		}
	} else if (!atomic_dec_and_lock(&d->d_count, &dcache_lock)) {
		return;
	}

	spin_lock(&d->d_lock);
	// __d_lookup raises the count under d_lock alone, so the dentry may have been picked up again
	// before this lock was obtained.
	if (count_of(d)) {
		spin_unlock(&d->d_lock);
		if (ub_dentry_on)
			__ub_dentry_uncharge(d);
		spin_unlock(&dcache_lock);
		return;
	}
	if (d->d_op && d->d_op->d_delete) {
		if (d->d_op->d_delete(d))
			goto unhash_it;
	}
	// No lookup can reach an unhashed dentry again, so there is no point in caching it. A hashed
	// one stays on the LRU for reuse.
	if (d_unhashed(d))
		goto kill_it;
	if (list_empty(&d->d_lru)) {
		d->d_flags |= DCACHE_REFERENCED;
		dentry_lru_add(d);
	}
	spin_unlock(&d->d_lock);
	if (ub_dentry_on)
		__ub_dentry_uncharge(d);
	spin_unlock(&dcache_lock);
	return;

unhash_it:
	__d_drop(d);
kill_it:
	dentry_lru_del_init(d);
	if (ub_dentry_on) {
		// the dying dentry's last use: its own charge ends here, the use it held on its
		// parent ends with the parent reference d_kill hands back
		int inuse = __atomic_sub_fetch(&d->dentry_bc.d_inuse.counter, 1, __ATOMIC_SEQ_CST);
		BUG_ON(inuse >= 0);
		ub_dentry_drop_charge(d);
	}
	// The loop goes on with the parent instead of recursing, so freeing a deep chain uses constant
	// stack.
	d = d_kill(d);
	if (d)
		goto repeat;
}

int d_invalidate(dentry *d)
{
	spin_lock(&dcache_lock);
	if (d_unhashed(d)) {
		spin_unlock(&dcache_lock);
		return 0;
	}
	// Cached children hold references on the directory. One with two unused children and the
	// caller's reference has a count of 3; pruning brings it to 1 and the drop below can go ahead.
	if (!list_empty(&d->d_subdirs)) {
		spin_unlock(&dcache_lock);
		shrink_dcache_parent(d);
		spin_lock(&dcache_lock);
	}
	spin_lock(&d->d_lock);
	// A directory in use elsewhere stays hashed and gives -EBUSY. Other files are unhashed even
	// while open; their users keep the dentry until they let go.
	if (count_of(d) > 1) {
		if (d->d_inode && S_ISDIR(d->d_inode->i_mode)) {
			spin_unlock(&d->d_lock);
			spin_unlock(&dcache_lock);
			return -EBUSY;
		}
	}
	__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
	return 0;
}

// The caller holds dcache_lock, which the LRU removal needs.
dentry *dget_locked(dentry *d)
{
	__atomic_add_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
	dentry_lru_del_init(d);
	if (ub_dentry_on)
		__ub_dentry_charge_nofail(d);
	return d;
}

dentry *d_find_alias(inode *inode)
{
	dentry *de = nullptr;
	if (!list_empty(&inode->i_dentry)) {
		spin_lock(&dcache_lock);
		de = __d_find_alias(inode, 0);
		spin_unlock(&dcache_lock);
	}
	return de;
}

void d_prune_aliases(inode *inode)
{
restart:
	spin_lock(&dcache_lock);
	for (list_head *l = inode->i_dentry.next; l != &inode->i_dentry; l = l->next) {
		dentry *d = alias_entry(l);
		spin_lock(&d->d_lock);
		if (!count_of(d)) {
			// The temporary reference keeps the dentry alive once the locks are released. Being
			// unhashed, it is then destroyed by dput. The scan starts over because the alias list
			// may have changed in between.
			__atomic_add_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
			dentry_lru_del_init(d);
			if (ub_dentry_on)
				__ub_dentry_charge_nofail(d);
			__d_drop(d);
			spin_unlock(&d->d_lock);
			spin_unlock(&dcache_lock);
			dput(d);
			goto restart;
		}
		spin_unlock(&d->d_lock);
	}
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_prune_aliases);

void shrink_dcache_sb(super_block *sb) { __shrink_dcache_sb(sb, nullptr, 0); }

void shrink_dcache_parent(dentry *parent)
{
	int found;
	// Repeats until a walk finds nothing unused, since freeing children can leave their parents
	// unused too. The parent itself is never selected, only what lies below it.
	while ((found = select_parent(parent)) != 0)
		__shrink_dcache_sb(parent->d_sb, &found, 0);
}

void shrink_dcache_for_umount(super_block *sb)
{
	// If the read lock can be had, the caller does not hold s_umount for writing, and the lockless
	// teardown would race with other users.
	BUG_ON(down_read_trylock(&sb->s_umount));
	dentry *d = sb->s_root;
	sb->s_root = nullptr;
	if (ub_dentry_on) {
		spin_lock(&dcache_lock);
		__ub_dentry_uncharge(d);
		spin_unlock(&dcache_lock);
	}
	__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
	shrink_dcache_for_umount_subtree(d);
	// Disconnected roots hang on s_anon and are not reachable from s_root. Each teardown unhashes
	// its root, which removes it from this list and ends the loop.
	while (!hlist_empty(&sb->s_anon)) {
		d = hash_entry(sb->s_anon.first);
		shrink_dcache_for_umount_subtree(d);
	}
}

// Frees about count unused dentries, each super block giving its share of the unused ones.
static void prune_dcache(int count)
{
	int unused = dentry_stat.nr_unused;
	// For a request of 128 with 1280 unused entries the ratio is 10, and a super block with 500 of
	// them is asked for 500 / 10 + 1 = 51. The added 1 lets small super blocks contribute as well.
	int ratio = count >= unused ? 1 : unused / count;
	spin_lock(&sb_lock);
restart:
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (count <= 0)
			break;
		if (!sb->s_nr_dentry_unused)
			continue;
		// Keeps the super block in memory while sb_lock is released. The trylock below skips one
		// that is being mounted or unmounted instead of waiting for it.
		sb->s_count++;
		int w = ratio == 1 ? sb->s_nr_dentry_unused : sb->s_nr_dentry_unused / ratio + 1;
		spin_unlock(&sb_lock);
		if (down_read_trylock(&sb->s_umount)) {
			if (sb->s_root && !list_empty(&sb->s_dentry_lru)) {
				int left = w;
				__shrink_dcache_sb(sb, &left, DCACHE_REFERENCED);
				count -= w - left;
			}
			up_read(&sb->s_umount);
		}
		spin_lock(&sb_lock);
		if (__put_super_and_need_restart(sb) && count > 0)
			goto restart;
	}
	spin_unlock(&sb_lock);
}

// The shrinker's work, without its timing.
static int shrink_dcache_work(int nr, gfp_t gfp_mask)
{
	if (nr) {
		// Freeing dentries can release inodes and so enter file-system code, which an allocation
		// without GFP_FS must not do.
		if (!(gfp_mask & GFP_FS))
			return -1;
		if (dentry_stat.nr_unused)
			prune_dcache(nr);
	}
	// The division comes first: 12345 unused entries at a pressure of 100 report 12300, and fewer
	// than 100 report 0.
	return (dentry_stat.nr_unused / 100) * sysctl_vfs_cache_pressure;
}

int shrink_dcache_memory(int nr, gfp_t gfp_mask)
{
	u64 wall_start;
	rdtscll(wall_start);
	u64 sleep_start = current->ve_task_info.sleep_time;
	int ret = shrink_dcache_work(nr, gfp_mask);
	kstat_perf_add(&kstat_glob.shrink_dcache, wall_start, sleep_start);
	return ret;
}

// Returns an unhashed, negative dentry with one reference, or null when memory or the charge is
// refused. Without a parent, the caller has to set d_parent and d_sb itself, as d_alloc_root does.
dentry *d_alloc(dentry *parent, const qstr *name)
{
	char *dname;
	dentry *d;

	// The terminator needs a byte too, so the longest inline name has DNAME_INLINE_LEN - 1
	// characters.
	if (name->len >= DNAME_INLINE_LEN) {
		dname = static_cast<char *>(kmalloc(name->len + 1, GFP_KERNEL));
		if (!dname)
			return nullptr;
	} else {
		dname = nullptr;
	}
	// Read once, so that the start and end calls stay paired even if the setting changes in
	// between.
	bool barrier = ub_dentry_alloc_barrier;
	if (barrier)
		__ub_dentry_alloc_start();
	if (!dentry_cache)
		d = nullptr;
	else
		d = static_cast<dentry *>(kmem_cache_zalloc(dentry_cache, GFP_KERNEL));
	if (!d)
		goto out_name;
	if (!dname)
		dname = reinterpret_cast<char *>(d->d_iname);
	d->d_name.name = reinterpret_cast<unsigned char *>(dname);
	d->d_name.len = name->len;
	d->d_name.hash = name->hash;
	// The counter is biased by one: -1 means no use and 0 a single use. dput relies on this when
	// it checks that the last use takes it below zero.
	d->dentry_bc.d_inuse.counter = -1;
	if (ub_dentry_on && __ub_dentry_alloc(d)) {
		kmem_cache_free(dentry_cache, d);
		d = nullptr;
		goto out_name;
	}
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;

	d->d_count.counter = 1;
	d->d_flags = DCACHE_UNHASHED;
	spin_lock_init(&d->d_lock);
	INIT_HLIST_NODE(&d->d_hash);
	INIT_LIST_HEAD(&d->d_lru);
	INIT_LIST_HEAD(&d->d_subdirs);
	INIT_LIST_HEAD(&d->d_alias);

	if (parent) {
		if (ub_dentry_on) {
			BUG_ON(__atomic_load_n(&parent->dentry_bc.d_inuse.counter, __ATOMIC_SEQ_CST) < 0);
			__atomic_add_fetch(&parent->dentry_bc.d_inuse.counter, 1, __ATOMIC_SEQ_CST);
		}
		BUG_ON(!count_of(parent));
		__atomic_add_fetch(&parent->d_count.counter, 1, __ATOMIC_SEQ_CST);
		d->d_parent = parent;
		d->d_sb = parent->d_sb;
	} else {
		INIT_LIST_HEAD(&d->d_u.d_child);
	}

	spin_lock(&dcache_lock);
	if (parent) {
		list_add(&d->d_u.d_child, &parent->d_subdirs);
		if (parent->d_flags & DCACHE_VIRTUAL)
			d->d_flags |= DCACHE_VIRTUAL;
	}
	dentry_stat.nr_dentry++;
	spin_unlock(&dcache_lock);
	if (barrier)
		__ub_dentry_alloc_end();
	return d;

out_name:
	// The length is tested because dname may point into the dentry that was just freed; only a
	// separate allocation may go to kfree.
	if (dname && name->len >= DNAME_INLINE_LEN)
		kfree(dname);
	if (barrier)
		__ub_dentry_alloc_end();
	return nullptr;
}

dentry *d_alloc_name(dentry *parent, const char *name)
{
	qstr q;
	q.name = reinterpret_cast<const unsigned char *>(name);
	q.len = (unsigned)strlen(name);
	q.hash = full_name_hash(q.name, q.len);
	return d_alloc(parent, &q);
}

void d_instantiate(dentry *entry, inode *inode)
{
	BUG_ON(!list_empty(&entry->d_alias));
	spin_lock(&dcache_lock);
	__d_instantiate(entry, inode);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_instantiate);

// Null means that entry itself was bound. Otherwise the result is an existing alias with the same
// parent and name, with a new reference, and the caller's inode reference has been dropped.
dentry *d_instantiate_unique(dentry *entry, inode *inode)
{
	BUG_ON(!list_empty(&entry->d_alias));
	spin_lock(&dcache_lock);
	if (inode) {
		for (list_head *l = inode->i_dentry.next; l != &inode->i_dentry; l = l->next) {
			dentry *alias = alias_entry(l);
			if (alias->d_parent != entry->d_parent || d_unhashed(alias))
				continue;
			if (!name_matches(entry->d_parent, alias, &entry->d_name))
				continue;
			dget_locked(alias);
			spin_unlock(&dcache_lock);
			iput(inode);
			return alias;
		}
	}
	__d_instantiate(entry, inode);
	spin_unlock(&dcache_lock);
	return nullptr;
}
EXPORT_SYMBOL(d_instantiate_unique);

dentry *d_alloc_root(inode *root_inode)
{
	dentry *res = nullptr;
	if (root_inode) {
		static const qstr name = {0, 1, reinterpret_cast<const unsigned char *>("/")};
		res = d_alloc(nullptr, &name);
		if (res) {
			res->d_sb = root_inode->i_sb;
			res->d_parent = res;
			d_instantiate(res, root_inode);
		}
	}
	return res;
}
EXPORT_SYMBOL(d_alloc_root);

void d_rehash(dentry *entry)
{
	spin_lock(&dcache_lock);
	spin_lock(&entry->d_lock);
	_d_rehash(entry);
	spin_unlock(&entry->d_lock);
	spin_unlock(&dcache_lock);
}
EXPORT_SYMBOL(d_rehash);

// A non-null result replaces d for the caller: it is the directory's former disconnected root, now
// moved to d's place, and the inode reference is used up. Null means that d itself was bound and
// hashed.
dentry *d_splice_alias(inode *inode, dentry *d)
{
	dentry *new_d = nullptr;
	if (inode && S_ISDIR(inode->i_mode)) {
		spin_lock(&dcache_lock);
		new_d = __d_find_alias(inode, 1);
		if (new_d) {
			BUG_ON(!(new_d->d_flags & DCACHE_DISCONNECTED));
			spin_unlock(&dcache_lock);
			d_rehash(d);
			d_move(new_d, d);
			iput(inode);
		} else {
			__d_instantiate(d, inode);
			spin_unlock(&dcache_lock);
			d_rehash(d);
		}
	} else {
		d_add(d, inode);
	}
	return new_d;
}

// Uses up the caller's inode reference on every path, including failures. An error pointer passed
// in as the inode comes back as the same error.
dentry *d_obtain_alias(inode *inode)
{
	static const qstr anonstring = {0, 0, reinterpret_cast<const unsigned char *>("")};
	if (!inode)
		return ERR_PTR(-ESTALE);
	if (IS_ERR(inode))
		return ERR_PTR(PTR_ERR(inode));

	dentry *res = d_find_alias(inode);
	if (res)
		goto out_iput;

	dentry *tmp;
	tmp = d_alloc(nullptr, &anonstring);
	if (!tmp) {
		res = ERR_PTR(-ENOMEM);
		goto out_iput;
	}
	tmp->d_parent = tmp;  // a disconnected root

	spin_lock(&dcache_lock);
	// Looked up again because d_alloc may have slept, during which another task could have added
	// an alias. The spare dentry is then thrown away.
	res = __d_find_alias(inode, 0);
	if (res) {
		spin_unlock(&dcache_lock);
		dput(tmp);
		goto out_iput;
	}
	spin_lock(&tmp->d_lock);
	tmp->d_sb = inode->i_sb;
	tmp->d_inode = inode;
	tmp->d_flags |= DCACHE_DISCONNECTED;
	tmp->d_flags &= ~DCACHE_UNHASHED;
	list_add(&tmp->d_alias, &inode->i_dentry);
	hlist_add(&tmp->d_hash, &inode->i_sb->s_anon);
	spin_unlock(&tmp->d_lock);
	spin_unlock(&dcache_lock);
	return tmp;

out_iput:
	iput(inode);
	return res;
}

// Binds the inode under the exact spelling in name instead of the one in d. The result carries a
// reference, and the inode reference is used up in every case.
dentry *d_add_ci(dentry *d, inode *inode, qstr *name)
{
	dentry *found = d_hash_and_lookup(d->d_parent, name);
	if (!found) {
		dentry *n = d_alloc(d->d_parent, name);
		if (!n) {
			iput(inode);
			return ERR_PTR(-ENOMEM);
		}
		found = d_splice_alias(inode, n);
		if (found) {
			dput(n);
			return found;
		}
		return n;
	}
	if (found->d_inode) {
		if (found->d_inode != inode) {
			// the same name must reach the same inode, or both are bad
			BUG_ON(!is_bad_inode(inode));
			BUG_ON(!is_bad_inode(found->d_inode));
		}
		iput(inode);
		return found;
	}
	// a negative entry under the exact name: a directory moves its alias onto it
	spin_lock(&dcache_lock);
	if (!S_ISDIR(inode->i_mode) || list_empty(&inode->i_dentry)) {
		__d_instantiate(found, inode);
		spin_unlock(&dcache_lock);
		return found;
	}
	dentry *alias = alias_entry(inode->i_dentry.next);
	dget_locked(alias);
	spin_unlock(&dcache_lock);
	d_move(alias, found);
	iput(inode);
	dput(found);
	return alias;
}
EXPORT_SYMBOL(d_add_ci);

// Null means d was bound and hashed; otherwise the caller must use the returned alias or handle
// the error. d has to be unhashed on entry.
dentry *d_materialise_unique(dentry *d, inode *inode)
{
	BUG_ON(!d_unhashed(d));
	dentry *actual = d;

	spin_lock(&dcache_lock);
	if (!inode) {
		__d_instantiate(d, nullptr);
		spin_lock(&d->d_lock);
		_d_rehash(d);
		spin_unlock(&d->d_lock);
		spin_unlock(&dcache_lock);
		return nullptr;
	}

	if (S_ISDIR(inode->i_mode)) {
		// A directory has one place in the tree: an existing alias moves there.
		dentry *alias = __d_find_alias(inode, 0);
		if (alias) {
			if (IS_ROOT(alias)) {
				spin_lock(&alias->d_lock);
				__d_materialise_dentry(d, alias);
				// The alias sits in the chain for its old name and parent. It is rehashed only
				// after the swap, so that the new bucket is computed from the new ones.
				__d_drop(alias);
				_d_rehash(alias);
				spin_unlock(&alias->d_lock);
				spin_unlock(&dcache_lock);
				iput(inode);
				return alias;
			}
			// The caller's inode reference is used up whatever the outcome.
			actual = __d_unalias(d, alias);
			if (IS_ERR(actual))
				dput(alias);
			iput(inode);
			return actual;
		}
	} else {
		// The same name in the same directory already bound to this inode is reused.
		for (list_head *l = inode->i_dentry.next; l != &inode->i_dentry; l = l->next) {
			dentry *alias = alias_entry(l);
			if (alias->d_parent != d->d_parent || alias->d_name.hash != d->d_name.hash ||
			    !name_matches(d->d_parent, alias, &d->d_name))
				continue;
			dget_locked(alias);
			if (d_unhashed(alias)) {
				spin_lock(&alias->d_lock);
				_d_rehash(alias);
				spin_unlock(&alias->d_lock);
			}
			spin_unlock(&dcache_lock);
			iput(inode);
			return alias;
		}
	}

	__d_instantiate(d, inode);
	spin_lock(&d->d_lock);
	_d_rehash(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
	return nullptr;
}
EXPORT_SYMBOL(d_materialise_unique);

dentry *__d_lookup(dentry *parent, qstr *name)
{
	unsigned int hash = name->hash;
	hlist_head *head = d_hash(parent, hash);
	dentry *found = nullptr;

	rcu_read_lock();
	for (hlist_node *n = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE); n;
	     n = __atomic_load_n(&n->next, __ATOMIC_ACQUIRE)) {
		dentry *d = hash_entry(n);
		// A cheap filter without the lock. A rename may change both fields at any time, so parent,
		// hash state and name are checked under d_lock before the dentry counts as a match.
		if (d->d_name.hash != hash || d->d_parent != parent)
			continue;
		spin_lock(&d->d_lock);
		if (d->d_parent != parent || d_unhashed(d) || !name_matches(parent, d, name)) {
			spin_unlock(&d->d_lock);
			continue;
		}
		__atomic_add_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
		if (ub_dentry_on && __ub_dentry_charge(d)) {
			// Both are released first because dput takes dcache_lock and d_lock itself. The caller
			// sees a refused charge as a miss.
			spin_unlock(&d->d_lock);
			rcu_read_unlock();
			dput(d);
			return nullptr;
		}
		found = d;
		spin_unlock(&d->d_lock);
		break;
	}
	rcu_read_unlock();
	return found;
}

dentry *d_lookup(dentry *parent, qstr *name)
{
	dentry *d;
	unsigned seq;
	do {
		// A concurrent rename can move an entry to another chain and so carry the walk past the
		// wanted name. Only a miss is doubtful, since a hit was verified under d_lock.
		seq = read_seqbegin(&rename_lock);
		d = __d_lookup(parent, name);
		if (d)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return d;
}

// Checks a pointer that may be stale: it must lie in the dentry cache and be found in the chain
// for this parent. Success returns 1 with a reference taken.
int d_validate(dentry *d, dentry *dparent)
{
	if (!dentry_cache || !kmem_ptr_validate(dentry_cache, d))
		return 0;
	if (d->d_parent != dparent)
		return 0;
	int found = 0;
	spin_lock(&dcache_lock);
	hlist_head *base = d_hash(dparent, d->d_name.hash);
	for (hlist_node *n = base->first; n; n = n->next) {
		if (n == &d->d_hash) {
			dget_locked(d);
			found = 1;
			break;
		}
	}
	spin_unlock(&dcache_lock);
	return found;
}
EXPORT_SYMBOL(d_validate);

// Overwrites name->hash, first with the generic hash and then with the directory's own if it has
// one. An error from that operation looks like a missing name.
dentry *d_hash_and_lookup(dentry *dir, qstr *name)
{
	name->hash = full_name_hash(name->name, name->len);
	if (dir->d_op && dir->d_op->d_hash) {
		if (dir->d_op->d_hash(dir, name) < 0)
			return nullptr;
	}
	return d_lookup(dir, name);
}

// Returns 0 both for a name that is not cached and for a negative entry.
unsigned long find_inode_number(dentry *dir, qstr *name)
{
	unsigned long ino = 0;
	dentry *d = d_hash_and_lookup(dir, name);
	if (d) {
		if (d->d_inode)
			ino = d->d_inode->i_ino;
		dput(d);
	}
	return ino;
}

void d_delete(dentry *d)
{
	spin_lock(&dcache_lock);
	spin_lock(&d->d_lock);
	// Read before dentry_iput, which takes the inode away.
	int isdir = d->d_inode && S_ISDIR(d->d_inode->i_mode);
	// The caller is the only user, so the dentry can turn negative and keep answering lookups for
	// the deleted name. With other users it is only unhashed, and they keep its inode.
	if (count_of(d) == 1) {
		dentry_iput(d);  // drops both locks
		fsnotify_nameremove(d, isdir);
		return;
	}
	if (!d_unhashed(d))
		__d_drop(d);
	spin_unlock(&d->d_lock);
	spin_unlock(&dcache_lock);
	fsnotify_nameremove(d, isdir);
}

// Drops one reference from each hashed dentry with an inode below root, for trees whose entries
// are pinned by an extra count. Nothing is freed here, and root's own count stays as it is.
void d_genocide(dentry *root)
{
	dentry *this_parent = root;
	list_head *next;

	spin_lock(&dcache_lock);
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		list_head *tmp = next;
		dentry *d = child_entry(tmp);
		next = tmp->next;
		if (d_unhashed(d) || !d->d_inode)
			continue;
		if (!list_empty(&d->d_subdirs)) {
			this_parent = d;
			goto repeat;
		}
		__atomic_sub_fetch(&d->d_count.counter, 1, __ATOMIC_SEQ_CST);
		if (ub_dentry_on)
			__ub_dentry_uncharge(d);
	}
	if (this_parent != root) {
		next = this_parent->d_u.d_child.next;
		// A directory is released only once its children have been handled.
		__atomic_sub_fetch(&this_parent->d_count.counter, 1, __ATOMIC_SEQ_CST);
		if (ub_dentry_on)
			__ub_dentry_uncharge(this_parent);
		this_parent = this_parent->d_parent;
		goto resume;
	}
	spin_unlock(&dcache_lock);
}

int have_submounts(dentry *parent)
{
	dentry *this_parent = parent;
	list_head *next;

	spin_lock(&dcache_lock);
	if (d_mountpoint(parent))
		goto positive;
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		list_head *tmp = next;
		dentry *d = child_entry(tmp);
		next = tmp->next;
		if (d_mountpoint(d))
			goto positive;
		if (!list_empty(&d->d_subdirs)) {
			this_parent = d;
			goto repeat;
		}
	}
	if (this_parent != parent) {
		next = this_parent->d_u.d_child.next;
		this_parent = this_parent->d_parent;
		goto resume;
	}
	spin_unlock(&dcache_lock);
	return 0;
positive:
	spin_unlock(&dcache_lock);
	return 1;
}
EXPORT_SYMBOL(have_submounts);

// Returns the child of p1 through which p2 is reached: for a/b/c, asking with a and c gives b.
// Equal arguments give null, which is why is_subdir tests for that first.
dentry *d_ancestor(dentry *p1, dentry *p2)
{
	for (dentry *p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

int is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	if (new_dentry == old_dentry)
		return 1;
	int result;
	unsigned seq;
	do {
		seq = read_seqbegin(&rename_lock);
		rcu_read_lock();
		result = d_ancestor(old_dentry, new_dentry) ? 1 : 0;
		rcu_read_unlock();
	} while (read_seqretry(&rename_lock, seq));
	return result;
}

void d_move(dentry *d, dentry *target)
{
	if (!d->d_inode)
		printk(KERN_WARNING "VFS: moving negative dcache entry\n");

	spin_lock(&dcache_lock);
	write_seqlock(&rename_lock);
	// Both locks are taken in address order, so two opposite moves of the same pair cannot
	// deadlock.
	if (target < d) {
		spin_lock(&target->d_lock);
		spin_lock(&d->d_lock);
	} else {
		spin_lock(&d->d_lock);
		spin_lock(&target->d_lock);
	}

	if (!d_unhashed(d))
		hlist_del_rcu(&d->d_hash);
	// The new bucket comes from the target's parent and hash, which d takes over below. A lookup
	// that meets d early waits on d_lock and then sees the finished move.
	hlist_add(&d->d_hash, d_hash(target->d_parent, target->d_name.hash));
	d->d_flags &= ~DCACHE_UNHASHED;
	__d_drop(target);

	list_del(&d->d_u.d_child);
	list_del(&target->d_u.d_child);

	// The target leaves with the dentry's old name, which its length and hash describe.
	swap_names(d, target);

	// The parents are exchanged together with the references the children hold on them, so no
	// count changes. If d was a root, target becomes one.
	if (IS_ROOT(d)) {
		d->d_parent = target->d_parent;
		target->d_parent = target;
		INIT_LIST_HEAD(&target->d_u.d_child);
	} else {
		dentry *p = d->d_parent;
		d->d_parent = target->d_parent;
		target->d_parent = p;
		list_add(&target->d_u.d_child, &target->d_parent->d_subdirs);
	}
	list_add(&d->d_u.d_child, &d->d_parent->d_subdirs);
	fsnotify_d_move(d);
	spin_unlock(&target->d_lock);
	spin_unlock(&d->d_lock);
	write_sequnlock(&rename_lock);
	spin_unlock(&dcache_lock);
}

void dcache_init(void)
{
	dentry_cache = kmem_cache_create("dentry", sizeof(dentry), 4,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, nullptr);
	// Once, even when the caches are set up again (the host tests do).
	if (!dcache_shrinker.list.next)
		register_shrinker(&dcache_shrinker);
}

}  // extern "C"
