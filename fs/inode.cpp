// The inode cache: allocation, the global hash, the in-use and unused lists, lookup-or-create
// for file systems, the final-drop policy, and eviction at umount and under memory pressure.
#include <quorv/backing-dev.h>
#include <quorv/block_dev.h>
#include <quorv/bug.h>
#include <quorv/buffer_head.h>
#include <quorv/cdev.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/fsnotify.h>
#include <quorv/init.h>
#include <quorv/inotify.h>
#include <quorv/kernel_stat.h>
#include <quorv/mnt_namespace.h>
#include <quorv/mount.h>
#include <quorv/mmzone.h>
#include <quorv/net.h>
#include <quorv/nsproxy.h>
#include <quorv/pagemap.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/posix_acl.h>
#include <quorv/printk.h>
#include <quorv/prio_tree.h>
#include <quorv/quota.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/shrinker.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/vmstat.h>
#include <quorv/wait.h>
#include <quorv/writeback.h>
#include <asm/msr.h>

extern "C" {
// iget5_locked and iget_locked search a bucket under inode_lock, take a reference and sleep until
// the inode's creator has unlocked it; on a miss they allocate, search again and hash a new inode
// marked I_LOCK and I_NEW. The last iput either parks the inode on inode_unused or tears it down.
// Teardown marks the inode as freeing before it drops the lock, so a lookup that still meets it in
// a bucket waits and searches again. The pruner and the umount path gather idle inodes on private
// lists and free them through dispose_list with the lock released.
hlist_head *inode_hashtable;
unsigned int i_hash_mask;
unsigned int i_hash_shift;
inodes_stat_t inodes_stat;
// Guards the hash chains, the i_list and i_sb_list links, the step of a reference count to or from
// zero, and updates of the counters. It is a spinlock, so work that can sleep, such as allocation,
// write-back, truncation and destruction, runs with it released.
DEFINE_SPINLOCK(inode_lock);
// A percentage applied to the unused count that shrink_icache_memory reports. With 12345 unused
// inodes, 100 gives 123 * 100 = 12300 and 50 gives 6150, so a lower value makes the cache look
// smaller to reclaim.
int sysctl_vfs_cache_pressure = 100;

LIST_HEAD(inode_in_use);
// Inodes are parked at the front and the pruner takes them from the back, so those idle longest go
// first.
LIST_HEAD(inode_unused);
}

namespace {
kmem_cache *inode_cachep;
shrinker icache_shrinker = {shrink_icache_memory, DEFAULT_SEEKS, {nullptr, nullptr}, 0};
// The pruner holds this for reading and umount for writing, each until its disposal is finished.
// Pruned inodes sit on a private list but are still linked in their super block's s_inodes, so an
// umount running alongside would move them to its own list and free them a second time.
rw_semaphore iprune_sem;
bool iprune_sem_ready;
unsigned long last_ino;
unsigned long iunique_counter;

const inode_operations empty_iops = {};
const file_operations empty_fops = {};
const address_space_operations empty_aops = {};

// An inode in one of these states may still be hashed but must gain no new reference: the finders
// wait for it to go, igrab returns null and insert_locked passes over it.
constexpr unsigned long freeing_states = I_FREEING | I_CLEAR | I_WILL_FREE;

// The one-bucket table the host and early users get before inode_init_early sized it.
hlist_head boot_bucket;

unsigned long hash(super_block *sb, unsigned long hashval)
{
	// The super block's address is mixed in so that equal numbers on different file systems tend
	// to land in different buckets; searches still compare i_sb. The mask must be one less than a
	// power-of-two table size. With the boot values, mask 0 sends everything to bucket 0.
	unsigned long tmp = (hashval * (unsigned long)sb) ^ (0x9e370001UL + hashval) / 32;
	tmp = tmp ^ ((tmp ^ 0x9e370001UL) >> i_hash_shift);
	return tmp & i_hash_mask;
}

hlist_head *inode_head(super_block *sb, unsigned long hashval)
{
	if (!inode_hashtable) {
		i_hash_mask = 0;
		i_hash_shift = 0;
		inode_hashtable = &boot_bucket;
	}
	return inode_hashtable + hash(sb, hashval);
}

atomic_t *count(inode *inode) { return &inode->i_count; }
int read_count(inode *inode) { return __atomic_load_n(&count(inode)->counter, __ATOMIC_SEQ_CST); }

void hlist_add(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	h->first = n;
	n->pprev = &h->first;
}

void hlist_remove(hlist_node *n)
{
	// hlist_del_init leaves the node marked unhashed, so removing an inode that remove_inode_hash
	// already took out, or that was never hashed, does nothing.
	if (hlist_unhashed(n))
		return;
	hlist_del_init(n);
}

inode *hash_entry(hlist_node *n) { return container_of_member(n, &inode::i_hash); }
inode *list_inode(list_head *l) { return container_of_member(l, &inode::i_list); }
inode *sb_list_inode(list_head *l) { return container_of_member(l, &inode::i_sb_list); }

// Sleeps until a dying inode is gone; inode_lock is held on entry and on return.
void wait_on_freeing_inode(inode *inode)
{
	wait_bit_queue wait = {};
	wait.key.flags = &inode->i_state;
	wait.key.bit_nr = __I_LOCK;
	init_waitqueue_entry(&wait.wait, current);
	wait.wait.func = wake_bit_function;
	INIT_LIST_HEAD(&wait.wait.task_list);
	wait_queue_head_t *wq = bit_waitqueue(&inode->i_state, __I_LOCK);
	// The task must be queued before inode_lock is dropped. Teardown needs that lock to unhash the
	// inode and wakes the bit afterwards, so the wake-up cannot fall between the check and the
	// sleep. The inode may be freed by the time this returns, and callers must not touch it again.
	prepare_to_wait(wq, &wait.wait, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode_lock);
	schedule();
	finish_wait(wq, &wait.wait);
	spin_lock(&inode_lock);
}


// Call with inode_lock held; test runs under it and so must not sleep. The inode comes back
// without a reference, which the caller has to take before releasing the lock.
inode *find_inode(super_block *sb, hlist_head *head, int (*test)(inode *, void *), void *data)
{
repeat:
	for (hlist_node *n = head->first; n; n = n->next) {
		inode *inode = hash_entry(n);
		if (inode->i_sb != sb || !test(inode, data))
			continue;
		if (inode->i_state & freeing_states) {
			wait_on_freeing_inode(inode);
			// The lock was released during the wait, so n may now point into freed memory. Only a
			// new walk from the bucket's head is valid.
			goto repeat;
		}
		return inode;
	}
	return nullptr;
}

inode *find_inode_fast(super_block *sb, hlist_head *head, unsigned long ino)
{
repeat:
	for (hlist_node *n = head->first; n; n = n->next) {
		inode *inode = hash_entry(n);
		if (inode->i_ino != ino || inode->i_sb != sb)
			continue;
		if (inode->i_state & freeing_states) {
			wait_on_freeing_inode(inode);
			goto repeat;
		}
		return inode;
	}
	return nullptr;
}

// Needs inode_lock. A null head leaves the inode out of the hash, as new_inode wants. Callers set
// i_state before they release the lock, so nobody finds the inode with a stale state.
void __inode_add_to_lists(super_block *sb, hlist_head *head, inode *inode)
{
	inodes_stat.nr_inodes++;
	list_add(&inode->i_list, &inode_in_use);
	list_add(&inode->i_sb_list, &sb->s_inodes);
	if (head)
		hlist_add(&inode->i_hash, head);
}

void release_cached_acl(posix_acl *acl)
{
	// ACL_NOT_CACHED is a marker, not an object, so like null it carries no reference to give
	// back.
	if (acl && acl != ACL_NOT_CACHED)
		posix_acl_release(acl);
}

void __destroy_inode(inode *inode)
{
	BUG_ON(inode_has_buffers(inode));
	fsnotify_inode_delete(inode);
	release_cached_acl(inode->i_acl);
	release_cached_acl(inode->i_default_acl);
}


void truncate_pages(inode *inode)
{
	if (inode->i_data.nrpages)
		truncate_inode_pages(&inode->i_data, 0);
}

// Takes inodes the caller has already moved to a private list, with a zero count and I_FREEING
// set, and must be entered without inode_lock. It lowers nr_inodes itself; nr_unused is the
// caller's to adjust.
void dispose_list(list_head *head)
{
	int nr_disposed = 0;
	while (!list_empty(head)) {
		inode *inode = list_inode(head->next);
		list_del(&inode->i_list);
		truncate_pages(inode);
		clear_inode(inode);
		spin_lock(&inode_lock);
		// Unhashing has to precede the wake-up: woken waiters search the bucket again, and if the
		// inode were still there they would go back to sleep with no later wake-up to come.
		hlist_remove(&inode->i_hash);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode_lock);
		wake_up_inode(inode);
		destroy_inode(inode);
		nr_disposed++;
	}
	spin_guard guard(&inode_lock);
	inodes_stat.nr_inodes -= nr_disposed;
}

inode *get_new_inode(super_block *sb, hlist_head *head, int (*test)(inode *, void *),
		     int (*set)(inode *, void *), void *data)
{
	inode *inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_lock);
	// The allocation may sleep and so came before the lock; another task may have hashed a match
	// since the caller's own search. In that case the spare inode is destroyed and the other one
	// is returned with a reference.
	struct inode *old = find_inode(sb, head, test, data);
	if (!old) {
		// A nonzero result from set means failure. The inode is on no list yet, so it can simply
		// be destroyed, and the caller sees null just as when allocation fails.
		if (set(inode, data)) {
			spin_unlock(&inode_lock);
			destroy_inode(inode);
			return nullptr;
		}
		__inode_add_to_lists(sb, head, inode);
		// Set before the lock is released, so a finder sees I_LOCK and sleeps in wait_on_inode.
		// The caller recognises I_NEW, fills the inode in and must then call unlock_new_inode.
		inode->i_state = I_LOCK | I_NEW;
		spin_unlock(&inode_lock);
		return inode;
	}
	__iget(old);
	spin_unlock(&inode_lock);
	destroy_inode(inode);
	wait_on_inode(old);
	return old;
}

inode *get_new_inode_fast(super_block *sb, hlist_head *head, unsigned long ino)
{
	inode *inode = alloc_inode(sb);
	if (!inode)
		return nullptr;
	spin_lock(&inode_lock);
	struct inode *old = find_inode_fast(sb, head, ino);
	if (!old) {
		inode->i_ino = ino;
		__inode_add_to_lists(sb, head, inode);
		inode->i_state = I_LOCK | I_NEW;
		spin_unlock(&inode_lock);
		return inode;
	}
	__iget(old);
	spin_unlock(&inode_lock);
	destroy_inode(inode);
	wait_on_inode(old);
	return old;
}

// Finds only inodes hashed under their own number; one hashed under some other value, or not at
// all, goes unnoticed.
int test_inode_iunique(super_block *sb, unsigned long ino)
{
	hlist_head *b = inode_head(sb, ino);
	for (hlist_node *n = b->first; n; n = n->next) {
		inode *inode = hash_entry(n);
		if (inode->i_ino == ino && inode->i_sb == sb)
			return 0;
	}
	return 1;
}

inode *ifind(super_block *sb, hlist_head *head, int (*test)(inode *, void *), void *data, int wait)
{
	spin_lock(&inode_lock);
	inode *inode = find_inode(sb, head, test, data);
	if (inode) {
		__iget(inode);
		spin_unlock(&inode_lock);
		if (wait)
			wait_on_inode(inode);
		return inode;
	}
	spin_unlock(&inode_lock);
	return nullptr;
}

// Entered with inode_lock held by iput. Whichever drop function runs has to release it, as
// generic_drop_inode does on all its paths.
void iput_final(inode *inode)
{
	const super_operations *op = inode->i_sb->s_op;
	void (*drop)(struct inode *) = generic_drop_inode;
	if (op && op->drop_inode)
		drop = op->drop_inode;
	drop(inode);
}

// Every byte of a record, as the busy-inode report shows it.
void dump_bytes(const char *title, const void *rec, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(rec);
	printk("%s", title);
	for (size_t i = 0; i < size; i++)
		printk(KERN_CONT "%2.2x ", p[i]);
	printk(KERN_CONT "\n");
}

// The caller's mounts of the instance that holds a busy inode.
void report_busy_mounts(super_block *sb)
{
	mnt_namespace *ns = current->nsproxy ? current->nsproxy->mnt_ns : nullptr;
	if (!ns)
		return;
	spin_guard guard(&vfsmount_lock);
	for (list_head *l = ns->list.next; l != &ns->list; l = l->next) {
		vfsmount *mnt = container_of_member(l, &vfsmount::mnt_list);
		if (mnt->mnt_sb != sb)
			continue;
		printk("mnt=%p count=%d flags=%x exp_mask=%x\n", mnt,
		       __atomic_load_n(&mnt->mnt_count.counter, __ATOMIC_SEQ_CST), mnt->mnt_flags,
		       mnt->mnt_expiry_mark);
		dump_bytes("mount dump: ", mnt, sizeof(*mnt));
	}
}

void report_busy_inode(inode *inode)
{
	printk("inode = %p, inode->i_count = %d, inode->i_nlink = %d, inode->i_mode = %d, inode->i_state = %ld, inode->i_flags = %d, inode->i_devices.next = %p, inode->i_devices.prev = %p, inode->i_ino = %ld\n",
	       inode, read_count(inode), inode->i_nlink, inode->i_mode, inode->i_state,
	       inode->i_flags, inode->i_devices.next, inode->i_devices.prev, inode->i_ino);
	dump_bytes("inode dump: ", inode, sizeof(*inode));
	for (list_head *l = inode->i_dentry.next; l != &inode->i_dentry; l = l->next) {
		dentry *d = container_of_member(l, &dentry::d_alias);
		printk("  d_alias %s d_count=%d d_flags=%x\n", (const char *)d->d_name.name,
		       __atomic_load_n(&d->d_count.counter, __ATOMIC_SEQ_CST), d->d_flags);
		dump_bytes("dentry dump: ", d, sizeof(*d));
	}
	report_busy_mounts(inode->i_sb);
}

void ensure_iprune_sem(void)
{
	if (!iprune_sem_ready) {
		init_rwsem(&iprune_sem);
		iprune_sem_ready = true;
	}
}

// Hashes a new inode, locked, at hashval unless a live inode of its super block that matches
// is there: 0, or -EBUSY when that one is still hashed once it is set up. One that goes away
// meanwhile is waited for and the bucket searched again.
template <class Match>
int insert_locked(inode *ino, unsigned long hashval, Match matches)
{
	super_block *sb = ino->i_sb;
	hlist_head *head = inode_head(sb, hashval);

	// Marked before it is hashed, so that a lookup finding it at once waits for its setup to end.
	ino->i_state |= I_LOCK | I_NEW;
	for (;;) {
		inode *old = nullptr;
		spin_lock(&inode_lock);
		for (hlist_node *n = head->first; n; n = n->next) {
			inode *o = hash_entry(n);
			if (o->i_sb != sb || !matches(o))
				continue;
			if (o->i_state & freeing_states)
				continue;
			old = o;
			break;
		}
		if (!old) {
			hlist_add(&ino->i_hash, head);
			spin_unlock(&inode_lock);
			return 0;
		}
		__iget(old);
		spin_unlock(&inode_lock);
		wait_on_inode(old);
		// Read before iput, which may free old. An inode whose creator gave up is unhashed by now
		// and is no conflict, so the loop searches again.
		bool hashed = !hlist_unhashed(&old->i_hash);
		iput(old);
		if (hashed)
			return -EBUSY;
	}
}

}  // namespace

extern "C" {
void wake_up_inode(inode *inode)
{
	// Orders the caller's change to the state or the hash before wake_up_bit looks for sleepers.
	// Without it, a task just going to sleep could miss both the change and the wake-up.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_bit(&inode->i_state, __I_LOCK);
}

void destroy_inode(inode *inode)
{
	__destroy_inode(inode);
	// A file system that supplies alloc_inode needs a matching destroy_inode, or its memory would
	// be handed to inode_cachep.
	if (inode->i_sb->s_op->destroy_inode)
		inode->i_sb->s_op->destroy_inode(inode);
	else
		kmem_cache_free(inode_cachep, inode);
}
}  // extern "C"

extern "C" {

// Resets what an earlier use of the same memory may have changed. List heads and mapping locks are
// left to inode_init_once, and i_ino and i_state to whoever asked for the inode.
int inode_init_always(super_block *sb, inode *inode)
{
	address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	// This is the creator's reference, given back through iput.
	inode->i_count.counter = 1;
	inode->i_op = &empty_iops;
	inode->i_fop = &empty_fops;
	// Starting at 1 keeps generic_drop_inode off its deletion path; a file system that finds no
	// links must set zero itself.
	inode->i_nlink = 1;
	inode->i_uid = 0;
	inode->i_gid = 0;
	inode->i_writecount.counter = 0;
	inode->i_size = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_dquot[0] = inode->i_dquot[1] = nullptr;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	spin_lock_init(&inode->i_lock);
	mutex_init(&inode->i_mutex);
	init_rwsem(&inode->i_alloc_sem);

	mapping->a_ops = &empty_aops;
	mapping->host = inode;
	mapping->flags = 0x200da;  // high user memory, movable
	mapping->assoc_mapping = nullptr;
	mapping->writeback_index = 0;
	mapping->backing_dev_info = &default_backing_dev_info;
	// Instances on a block device write back through the device's queue.
	if (sb->s_bdev)
		mapping->backing_dev_info = sb->s_bdev->bd_inode->i_mapping->backing_dev_info;
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;
	inode->i_fsnotify_mask = 0;
	return 0;
}

// Serves as the slab constructor, so it does not run on every allocation. What it sets must be
// back in that initial state, lists empty and locks free, when an inode returns to the cache.
void inode_init_once(inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_dentry);
	INIT_LIST_HEAD(&inode->i_devices);
	inode->i_data.page_tree.rnode = nullptr;
	spin_lock_init(&inode->i_data.tree_lock);
	spin_lock_init(&inode->i_data.i_mmap_lock);
	// The mappings' tree links are embedded in the regions, which give its intervals.
	INIT_RAW_PRIO_TREE_ROOT(&inode->i_data.i_mmap);
	INIT_LIST_HEAD(&inode->i_data.private_list);
	spin_lock_init(&inode->i_data.private_lock);
	INIT_LIST_HEAD(&inode->i_data.i_mmap_nonlinear);
	INIT_LIST_HEAD(&inode->i_list);
	INIT_LIST_HEAD(&inode->i_sb_list);
	INIT_LIST_HEAD(&inode->inotify_watches);
	mutex_init(&inode->inotify_mutex);
}

inode *alloc_inode(super_block *sb)
{
	inode *inode;
	if (sb->s_op->alloc_inode) {
		inode = sb->s_op->alloc_inode(sb);
	} else {
		if (!inode_cachep)
			return nullptr;
		inode = static_cast<struct inode *>(kmem_cache_alloc(inode_cachep, GFP_KERNEL));
	}
	if (!inode)
		return nullptr;
	if (inode_init_always(sb, inode)) {
		destroy_inode(inode);
		return nullptr;
	}
	return inode;
}

// Needs inode_lock. Only the step from 0 to 1 touches the lists and nr_unused; going from 3 to 4
// changes just the count. A dirty inode, or one being written, stays on the list it is on, but
// still stops counting as unused.
void __iget(inode *inode)
{
	if (__atomic_fetch_add(&inode->i_count.counter, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	if (!(inode->i_state & (I_DIRTY | I_SYNC)))
		list_move(&inode->i_list, &inode_in_use);
	inodes_stat.nr_unused--;
}

// The inode is linked to its super block but not hashed, so lookups by number do not find it
// unless the caller hashes it later.
inode *new_inode(super_block *sb)
{
	inode *inode = alloc_inode(sb);
	if (inode) {
		spin_guard guard(&inode_lock);
		__inode_add_to_lists(sb, nullptr, inode);
		inode->i_ino = ++last_ino;
		inode->i_state = 0;
	}
	return inode;
}

void inode_add_to_lists(super_block *sb, inode *inode)
{
	hlist_head *head = inode_head(sb, inode->i_ino);
	spin_guard guard(&inode_lock);
	__inode_add_to_lists(sb, head, inode);
}
EXPORT_SYMBOL(inode_add_to_lists);

void unlock_new_inode(inode *inode)
{
	WARN_ON((inode->i_state & (I_LOCK | I_NEW)) != (I_LOCK | I_NEW));
	// The fields the creator filled in must be visible before the bits clear, because a task that
	// sees I_LOCK gone uses the inode without taking any lock.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	inode->i_state &= ~(I_LOCK | I_NEW);
	wake_up_inode(inode);
}
EXPORT_SYMBOL(unlock_new_inode);

// Returns either a finished inode or a new one that still has I_NEW and I_LOCK set, and null when
// allocation or set fails. Both callbacks run under inode_lock and must not sleep.
inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		    int (*set)(inode *, void *), void *data)
{
	hlist_head *head = inode_head(sb, hashval);
	inode *inode = ifind(sb, head, test, data, 1);
	if (inode)
		return inode;
	return get_new_inode(sb, head, test, set, data);
}

inode *iget_locked(super_block *sb, unsigned long ino)
{
	hlist_head *head = inode_head(sb, ino);
	spin_lock(&inode_lock);
	inode *inode = find_inode_fast(sb, head, ino);
	if (inode) {
		__iget(inode);
		spin_unlock(&inode_lock);
		wait_on_inode(inode);
		return inode;
	}
	spin_unlock(&inode_lock);
	return get_new_inode_fast(sb, head, ino);
}
EXPORT_SYMBOL(iget_locked);

// The result is referenced but may still be locked and only partly filled in; ilookup5 waits for
// that to end.
inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		       void *data)
{
	return ifind(sb, inode_head(sb, hashval), test, data, 0);
}
EXPORT_SYMBOL(ilookup5_nowait);

inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	return ifind(sb, inode_head(sb, hashval), test, data, 1);
}

inode *ilookup(super_block *sb, unsigned long ino)
{
	hlist_head *head = inode_head(sb, ino);
	spin_lock(&inode_lock);
	inode *inode = find_inode_fast(sb, head, ino);
	if (inode) {
		__iget(inode);
		spin_unlock(&inode_lock);
		wait_on_inode(inode);
		return inode;
	}
	spin_unlock(&inode_lock);
	return nullptr;
}

int insert_inode_locked(inode *inode)
{
	unsigned long ino = inode->i_ino;
	return insert_locked(inode, ino, [ino](const struct inode *o) { return o->i_ino == ino; });
}
EXPORT_SYMBOL(insert_inode_locked);

int insert_inode_locked4(inode *ino, unsigned long hashval, int (*test)(inode *, void *),
			 void *data)
{
	return insert_locked(ino, hashval, [test, data](inode *o) { return test(o, data) != 0; });
}
EXPORT_SYMBOL(insert_inode_locked4);

void __insert_inode_hash(inode *inode, unsigned long hashval)
{
	hlist_head *head = inode_head(inode->i_sb, hashval);
	spin_guard guard(&inode_lock);
	hlist_add(&inode->i_hash, head);
}

void remove_inode_hash(inode *inode)
{
	spin_guard guard(&inode_lock);
	hlist_remove(&inode->i_hash);
}

// Works even at a count of zero, where __iget takes the inode back off the unused list. Once
// teardown has begun the answer is null.
inode *igrab(inode *inode)
{
	spin_guard guard(&inode_lock);
	if (!(inode->i_state & freeing_states))
		__iget(inode);
	else
		inode = nullptr;
	return inode;
}

unsigned long iunique(super_block *sb, unsigned long max_reserved)
{
	unsigned long res;
	spin_guard guard(&inode_lock);
	do {
		// Keeps results above the reserved range, also after the counter wraps. With max_reserved
		// 100 and the counter at 0, the first candidate is 101 and the counter becomes 102.
		// Nothing reserves the number returned; it is taken only once an inode is hashed under it.
		if (iunique_counter <= max_reserved)
			iunique_counter = max_reserved + 1;
		res = iunique_counter++;
	} while (!test_inode_iunique(sb, res));
	return res;
}
EXPORT_SYMBOL(iunique);

// May sleep, so call it without inode_lock, after I_FREEING is set and the pages are gone.
void clear_inode(inode *inode)
{
	invalidate_inode_buffers(inode);
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	// Write-back may still be writing the inode: its end clears I_SYNC and wakes the bit.
	wait_on_bit(&inode->i_state, __I_SYNC, inode_wait, TASK_UNINTERRUPTIBLE);
	vfs_dq_drop(inode);
	if (inode->i_sb->s_op->clear_inode)
		inode->i_sb->s_op->clear_inode(inode);
	if (S_ISBLK(inode->i_mode) && inode->i_bdev)
		bd_forget(inode);
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);
	// A plain assignment that drops all other flags. generic_delete_inode checks for exactly this
	// value, and iput treats a reference dropped after this point as a bug.
	inode->i_state = I_CLEAR;
}

void generic_delete_inode(inode *inode)
{
	const super_operations *op = inode->i_sb->s_op;

	list_del_init(&inode->i_list);
	list_del_init(&inode->i_sb_list);
	WARN_ON(inode->i_state & I_NEW);
	// The inode stays hashed until deletion is over, so a lookup of the same number waits instead
	// of reading an inode that is half deleted.
	inode->i_state |= I_FREEING;
	inodes_stat.nr_inodes--;
	spin_unlock(&inode_lock);

	if (op->delete_inode) {
		// The delete operation frees the inode's blocks: its owner's records must be there.
		if (!is_bad_inode(inode))
			vfs_dq_init(inode);
		// The hook has to truncate the pages and call clear_inode itself, as the other branch
		// does; otherwise the I_CLEAR check below stops the kernel.
		op->delete_inode(inode);
	} else {
		truncate_inode_pages(&inode->i_data, 0);
		clear_inode(inode);
	}
	spin_lock(&inode_lock);
	hlist_remove(&inode->i_hash);
	spin_unlock(&inode_lock);
	wake_up_inode(inode);
	BUG_ON(inode->i_state != I_CLEAR);
	destroy_inode(inode);
}
EXPORT_SYMBOL(generic_delete_inode);

// Entered with inode_lock held and leaves with it released either way. 0 means the inode stays
// cached; 1 means it is off all lists and the caller must finish freeing it.
int generic_detach_inode(inode *inode)
{
	super_block *sb = inode->i_sb;

	if (!hlist_unhashed(&inode->i_hash)) {
		if (!(inode->i_state & (I_DIRTY | I_SYNC)))
			list_move(&inode->i_list, &inode_unused);
		inodes_stat.nr_unused++;
		if ((sb->s_flags & MS_ACTIVE) && !(inode->i_flags & S_FREE_AT_LAST_PUT)) {
			spin_unlock(&inode_lock);
			return 0;
		}
		WARN_ON(inode->i_state & I_NEW);
		// The write below may sleep, so the lock is dropped while the inode is still hashed with a
		// zero count. This flag keeps lookups and igrab from reviving it meanwhile.
		inode->i_state |= I_WILL_FREE;
		spin_unlock(&inode_lock);
		write_inode_now(inode, 1);
		spin_lock(&inode_lock);
		WARN_ON(inode->i_state & I_NEW);
		inode->i_state &= ~I_WILL_FREE;
		// Takes back the increment above, since the inode is not staying on the unused list after
		// all.
		inodes_stat.nr_unused--;
		hlist_remove(&inode->i_hash);
	}
	list_del_init(&inode->i_list);
	list_del_init(&inode->i_sb_list);
	WARN_ON(inode->i_state & I_NEW);
	inode->i_state |= I_FREEING;
	inodes_stat.nr_inodes--;
	spin_unlock(&inode_lock);
	return 1;
}
EXPORT_SYMBOL(generic_detach_inode);

void generic_drop_inode(inode *inode)
{
	if (!inode->i_nlink) {
		generic_delete_inode(inode);
		return;
	}
	if (!generic_detach_inode(inode))
		return;
	truncate_pages(inode);
	clear_inode(inode);
	wake_up_inode(inode);
	destroy_inode(inode);
}
EXPORT_SYMBOL(generic_drop_inode);

void iput(inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state == I_CLEAR);
	// The lock is taken only when the count reaches zero, which makes that step and the choice of
	// the inode's fate a single one for lookups: none can take a reference in between.
	if (atomic_dec_and_lock(&inode->i_count, &inode_lock))
		iput_final(inode);
}
EXPORT_SYMBOL(iput);

// Returns 1 if any inode of the super block is still referenced. A nonzero check skips the unmount
// notifications and prints a report for each busy inode.
int invalidate_inodes_check(super_block *sb, int check)
{
	int busy = 0, moved = 0;
	bool first = true;
	LIST_HEAD(throw_away);

	ensure_iprune_sem();
	down_write(&iprune_sem);
	spin_lock(&inode_lock);
	if (!check) {
		inotify_unmount_inodes(&sb->s_inodes);
		fsnotify_unmount_inodes(&sb->s_inodes);
	}
	list_head *next = sb->s_inodes.next;
	while (next != &sb->s_inodes) {
		inode *inode = sb_list_inode(next);
		next = next->next;
		// Still being set up by its creator, so it is neither freed nor counted as busy.
		if (inode->i_state & I_NEW)
			continue;
		invalidate_inode_buffers(inode);
		if (!read_count(inode)) {
			list_move(&inode->i_list, &throw_away);
			WARN_ON(inode->i_state & I_NEW);
			inode->i_state |= I_FREEING;
			moved++;
			continue;
		}
		busy = 1;
		if (!check)
			continue;
		if (first) {
			printk("VFS: Busy inodes after unmount. sb = %p, fs type = %s, sb count = %d, sb->s_root = %s\n",
			       sb, sb->s_type ? sb->s_type->name : "", sb->s_count,
			       sb->s_root ? (const char *)sb->s_root->d_name.name : "");
			first = false;
		}
		report_busy_inode(inode);
	}
	inodes_stat.nr_unused -= moved;
	spin_unlock(&inode_lock);
	dispose_list(&throw_away);
	up_write(&iprune_sem);
	return busy;
}

void init_special_inode(inode *inode, umode_t mode, u32 rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &def_fifo_fops;
	} else if (S_ISSOCK(mode)) {
		inode->i_fop = &bad_sock_fops;
	} else {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
		       inode->i_sb->s_id, inode->i_ino);
	}
}

int inode_needs_sync(inode *inode)
{
	if (inode->i_sb->s_flags & MS_SYNCHRONOUS || inode->i_flags & S_SYNC)
		return 1;
	if (S_ISDIR(inode->i_mode) &&
	    (inode->i_sb->s_flags & MS_DIRSYNC || inode->i_flags & S_DIRSYNC))
		return 1;
	return 0;
}
EXPORT_SYMBOL(inode_needs_sync);

unsigned long bmap(inode *inode, unsigned long block)
{
	if (inode->i_mapping->a_ops->bmap)
		return inode->i_mapping->a_ops->bmap(inode->i_mapping, block);
	return 0;
}

// Returning 0 lets the bit wait loop test the bit again and sleep on if it is still set; a nonzero
// value would end the wait early.
int inode_wait(void *)
{
	schedule();
	return 0;
}

void wait_on_inode(inode *inode)
{
	if (inode->i_state & I_LOCK)
		out_of_line_wait_on_bit(&inode->i_state, __I_LOCK, inode_wait, TASK_UNINTERRUPTIBLE);
}

void file_update_time(file *file)
{
	inode *inode = file->f_path.dentry->d_inode;
	if (inode->i_flags & S_NOCMTIME)
		return;
	timespec now = current_fs_time(inode->i_sb);
	// The current time is cut to the file system's granularity, so repeated writes within one step
	// compare equal and skip dirtying the inode. With MS_I_VERSION set, each call goes on to raise
	// the version regardless.
	const bool mtime = timespec_compare(&now, &inode->i_mtime) != 0;
	const bool ctime = timespec_compare(&now, &inode->i_ctime) != 0;
	const bool version = inode->i_sb->s_flags & MS_I_VERSION;
	if (!mtime && !ctime && !version)
		return;
	// A mount made read-only meanwhile keeps the old times.
	if (mnt_want_write_file(file))
		return;
	if (mtime)
		inode->i_mtime = now;
	if (ctime)
		inode->i_ctime = now;
	if (version) {
		spin_lock(&inode->i_lock);
		inode->i_version++;
		spin_unlock(&inode->i_lock);
	}
	mark_inode_dirty_sync(inode);
	mnt_drop_write(file->f_path.mnt);
}

}  // extern "C"

namespace {
// An unused inode that still holds buffers or caches pages: drop its clean buffers and then its
// clean pages with the lock released. It can go only if it is back at the head of the unused
// list afterwards with nothing left.
bool invalidate_unused_inode(inode *inode, unsigned long *reaped)
{
	// The reference keeps the inode alive while the lock is down. It moves the inode to
	// inode_in_use, and the iput below parks it at the front of inode_unused again. If another
	// inode was parked after it, the head differs and this one is left for a later pass.
	__iget(inode);
	spin_unlock(&inode_lock);
	if (remove_inode_buffers(inode))
		*reaped += invalidate_mapping_pages(&inode->i_data, 0, (pgoff_t)-1);
	iput(inode);
	spin_lock(&inode_lock);
	if (inode != list_inode(inode_unused.next))
		return false;
	return !inode->i_state && !read_count(inode) && !inode_has_buffers(inode) &&
	       !inode->i_data.nrpages;
}

// nr limits the inodes examined, not those freed: with nr at 128 and 28 of them turned down, at
// most 100 go.
void prune_icache(int nr)
{
	LIST_HEAD(freeable);
	int nr_pruned = 0;
	unsigned long reaped = 0;
	down_read(&iprune_sem);
	spin_lock(&inode_lock);
	for (int scan = 0; scan < nr && !list_empty(&inode_unused); scan++) {
		inode *inode = list_inode(inode_unused.prev);
		if (inode->i_state || read_count(inode)) {
			// Moved to the front so that the next step of the scan sees a different inode at the
			// back.
			list_move(&inode->i_list, &inode_unused);
			continue;
		}
		if ((inode_has_buffers(inode) || inode->i_data.nrpages) &&
		    !invalidate_unused_inode(inode, &reaped))
			continue;
		list_move(&inode->i_list, &freeable);
		WARN_ON(inode->i_state & I_NEW);
		// Set before the lock is released, so lookups that meet the inode in its bucket wait until
		// dispose_list has unhashed it.
		inode->i_state |= I_FREEING;
		nr_pruned++;
	}
	inodes_stat.nr_unused -= nr_pruned;
	__count_vm_events((current->flags & PF_KSWAPD) ? KSWAPD_INODESTEAL : PGINODESTEAL, (long)reaped);
	spin_unlock(&inode_lock);
	dispose_list(&freeable);
	up_read(&iprune_sem);
}
}  // namespace

extern "C" {

int shrink_icache_memory(int nr, gfp_t gfp_mask)
{
	u64 wall_start;
	rdtscll(wall_start);
	u64 sleep_start = current->ve_task_info.sleep_time;
	int ret = -1;
	// With nr at 0 this only reports the size. A real request without GFP_FS gets -1 and does
	// nothing, because disposal calls into file systems whose locks the allocating task may
	// already hold.
	if (!nr || (gfp_mask & GFP_FS)) {
		if (nr) {
			ensure_iprune_sem();
			prune_icache(nr);
		}
		ret = (int)((inodes_stat.nr_unused / 100) * sysctl_vfs_cache_pressure);
	}
	kstat_perf_add(&kstat_glob.shrink_icache, wall_start, sleep_start);
	return ret;
}

void __init inode_init(void)
{
	ensure_iprune_sem();
	// SLAB_PANIC stops the boot if the cache cannot be made, so the result is not checked.
	inode_cachep = kmem_cache_create("inode_cache", sizeof(inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC,
					 [](void *p) { inode_init_once(static_cast<inode *>(p)); });
	// Once, even when the caches are set up again (the host tests do).
	if (!icache_shrinker.list.next)
		register_shrinker(&icache_shrinker);
}

}  // extern "C"
