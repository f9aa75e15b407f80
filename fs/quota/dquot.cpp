// The quota record cache: lookup by (instance, type, id), references, and the record's life
// through the format (read, first write, commit, release).
#include <quorv/export.h>
#include <quorv/types.h>
#include <quorv/bitops.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

#include "dquot_internal.h"

// The table size must stay a power of two, because hashfn reduces its result by masking with
// DQ_HASH_SIZE - 1.
#define DQ_HASH_BITS 10
#define DQ_HASH_SIZE (1 << DQ_HASH_BITS)

// Guards the hash table, both record lists, the format list, the dirty lists and the counters in
// dqstats. It is a spinlock, so code that calls the format or may sleep drops it first and looks
// at the record again afterwards.
DEFINE_SPINLOCK(dq_list_lock);
// Taken inside dq_list_lock by dqget for its second look at the quota state. Keep that order when
// both are needed.
DEFINE_SPINLOCK(dq_state_lock);
// Guards the usage numbers and grace times in dq_dqb, so that a limit check and the charge that
// follows it are one step.
DEFINE_SPINLOCK(dq_data_lock);
EXPORT_SYMBOL(dq_data_lock);

static hlist_head dquot_hash[DQ_HASH_SIZE];
// Holds every record dqget has put in the cache, referenced or not, until destroy_dquot_locked
// takes it off.
static LIST_HEAD(inuse_list);
// Holds the cached records whose count is zero. They keep their contents and can be revived by a
// lookup or destroyed by the shrinker.
static LIST_HEAD(free_dquots);
static quota_format_type *quota_formats;
static kmem_cache *dquot_cachep;

extern "C" {

struct dqstats dqstats;
EXPORT_SYMBOL(dqstats);

static int dq_refs(const dquot *dq) { return __atomic_load_n(&dq->dq_count.counter, __ATOMIC_SEQ_CST); }

// Mixes the superblock address, the id and the type, then folds the higher bits in before masking.
// With tmp = 5000 the fold adds 5000 >> 10 = 4, and 5004 & 1023 gives bucket 908.
static unsigned int hashfn(const super_block *sb, unsigned int id, int type)
{
	unsigned long tmp = ((reinterpret_cast<unsigned long>(sb) >> 5) ^ id) * (MAXQUOTAS - type);
	return (tmp + (tmp >> DQ_HASH_BITS)) & (DQ_HASH_SIZE - 1);
}

bool sb_has_quota_usage_enabled(super_block *sb, int type)
{
	return sb->s_dquot.flags & dquot_state_flag(DQUOT_USAGE_ENABLED, type);
}
EXPORT_SYMBOL(sb_has_quota_usage_enabled);

bool sb_has_quota_limits_enabled(super_block *sb, int type)
{
	return sb->s_dquot.flags & dquot_state_flag(DQUOT_LIMITS_ENABLED, type);
}
EXPORT_SYMBOL(sb_has_quota_limits_enabled);

// Suspended quota keeps its usage flag but does not count as active, so dqget hands out no records
// for it.
bool sb_has_quota_active(super_block *sb, int type)
{
	return sb_has_quota_usage_enabled(sb, type) &&
	       !(sb->s_dquot.flags & dquot_state_flag(DQUOT_SUSPENDED, type));
}
EXPORT_SYMBOL(sb_has_quota_active);

bool sb_any_quota_active(super_block *sb)
{
	return sb_has_quota_active(sb, USRQUOTA) || sb_has_quota_active(sb, GRPQUOTA);
}
EXPORT_SYMBOL(sb_any_quota_active);

int register_quota_format(quota_format_type *fmt)
{
	spin_lock(&dq_list_lock);
	fmt->qf_next = quota_formats;
	quota_formats = fmt;
	spin_unlock(&dq_list_lock);
	return 0;
}
EXPORT_SYMBOL(register_quota_format);

// Walks a pointer to the link rather than to the entry, so removing the head needs no special
// case. A format that is not on the list leaves the list unchanged.
void unregister_quota_format(quota_format_type *fmt)
{
	spin_lock(&dq_list_lock);
	quota_format_type **p = &quota_formats;
	while (*p && *p != fmt)
		p = &(*p)->qf_next;
	if (*p)
		*p = fmt->qf_next;
	spin_unlock(&dq_list_lock);
}
EXPORT_SYMBOL(unregister_quota_format);

// Takes no lock itself: the caller holds dq_list_lock, under which the list is changed. Entries
// without qf_ops are passed over even if their id matches.
quota_format_type *find_quota_format_locked(int id)
{
	quota_format_type *f = quota_formats;
	while (f && (f->qf_fmt_id != id || !f->qf_ops))
		f = f->qf_next;
	return f;
}

void dquot_cache_init(void)
{
	dquot_cachep = kmem_cache_create("dquot", sizeof(dquot), 16, SLAB_RECLAIM_ACCOUNT | SLAB_PANIC,
					 nullptr);
}

// Zeroed memory gives a new record clear flags and a zero dq_off, which dquot_acquire reads as not
// yet read and not yet placed. GFP_NOFS keeps memory reclaim from calling back into the file
// system.
dquot *dquot_alloc(super_block *, int)
{
	return static_cast<dquot *>(kmem_cache_zalloc(dquot_cachep, GFP_NOFS));
}
EXPORT_SYMBOL(dquot_alloc);

void dquot_destroy(dquot *dq) { kmem_cache_free(dquot_cachep, dq); }
EXPORT_SYMBOL(dquot_destroy);

// Retries until the file system's allocator succeeds, so it never returns null but may sleep. Call
// it without spinlocks. The record starts with one reference, for the caller; dq_id is left for
// dqget to fill in.
static dquot *get_empty_dquot(super_block *sb, int type)
{
	dquot *dq;
	while (!(dq = sb->dq_op->alloc_dquot(sb, type)))
		schedule();
	mutex_init(&dq->dq_lock);
	INIT_LIST_HEAD(&dq->dq_free);
	INIT_LIST_HEAD(&dq->dq_inuse);
	INIT_HLIST_NODE(&dq->dq_hash);
	INIT_LIST_HEAD(&dq->dq_dirty);
	init_waitqueue_head(&dq->dq_wait_unused);
	dq->dq_sb = sb;
	dq->dq_type = type;
	__atomic_store_n(&dq->dq_count.counter, 1, __ATOMIC_RELAXED);
	return dq;
}

// Needs dq_list_lock and takes no reference, so the result is only good until the lock is dropped
// unless the caller raises the count first.
static dquot *find_dquot(unsigned int h, super_block *sb, unsigned int id, int type)
{
	hlist_node *n;
	for (n = dquot_hash[h].first; n; n = n->next) {
		dquot *dq = container_of(n, dquot, dq_hash);
		if (dq->dq_sb == sb && dq->dq_id == id && dq->dq_type == type)
			return dq;
	}
	return nullptr;
}

// Returns a referenced, active record, or null when quota is not active for the type or the record
// cannot be acquired. A miss takes two passes: the first finds nothing and allocates with the lock
// dropped, the second searches again and inserts. May sleep. Each non-null result needs one dqput.
dquot *dqget(super_block *sb, unsigned int id, int type)
{
	unsigned int h = hashfn(sb, id, type);
	dquot *empty = nullptr;

	if (!sb_has_quota_active(sb, type))
		return nullptr;
we_slept:
	spin_lock(&dq_list_lock);
	spin_lock(&dq_state_lock);
	// Quota may have been turned off since the unlocked test or during the allocation. A record
	// inserted after that could be missed by the cleanup, so the state is tested again under the
	// locks.
	if (!sb_has_quota_active(sb, type)) {
		spin_unlock(&dq_state_lock);
		spin_unlock(&dq_list_lock);
		if (empty)
			sb->dq_op->destroy_dquot(empty);
		return nullptr;
	}
	spin_unlock(&dq_state_lock);

	dquot *dq = find_dquot(h, sb, id, type);
	if (!dq) {
		// Allocation may sleep, so the list lock is dropped. Another task can insert the same id
		// meanwhile, hence the jump back to a full search instead of a direct insert.
		if (!empty) {
			spin_unlock(&dq_list_lock);
			empty = get_empty_dquot(sb, type);
			goto we_slept;
		}
		dq = empty;
		empty = nullptr;
		dq->dq_id = id;
		list_add_tail(&dq->dq_inuse, &inuse_list);
		dqstats.allocated_dquots++;
		hlist_add_head(&dq->dq_hash, &dquot_hash[h]);
	} else {
		// A count of zero means the record sits on free_dquots. It has to leave that list before
		// the count rises, or the shrinker could destroy a record in use.
		if (!dq_refs(dq)) {
			list_del_init(&dq->dq_free);
			dqstats.free_dquots--;
		}
		__atomic_add_fetch(&dq->dq_count.counter, 1, __ATOMIC_SEQ_CST);
		dqstats.cache_hits++;
	}
	dqstats.lookups++;
	spin_unlock(&dq_list_lock);

	// A release in progress finishes before the record is used again.
	mutex_lock(&dq->dq_lock);
	mutex_unlock(&dq->dq_lock);
	// New records and records released earlier are both inactive here and are brought in through
	// the format. On failure dqput returns the inactive record to the free list, where a later
	// lookup can try again.
	if (!test_bit(DQ_ACTIVE_B, &dq->dq_flags) && sb->dq_op->acquire_dquot(dq) < 0) {
		dqput(dq);
		dq = nullptr;
	}
	// Still set only when another task inserted the record while this one was allocating; the
	// spare was never linked anywhere.
	if (empty)
		sb->dq_op->destroy_dquot(empty);
	return dq;
}
EXPORT_SYMBOL(dqget);

// Drops one reference; null is accepted. Only the last reference does work, and it stays held
// while the record is written and released. Each of those steps runs without the list lock, so the
// loop then starts over and judges the record's state afresh. May sleep.
void dqput(dquot *dq)
{
	if (!dq)
		return;
	if (!dq_refs(dq)) {
		printk("VFS: dqput: trying to free free dquot\n");
		printk("VFS: device %s, dquot of %s %d\n", dq->dq_sb->s_id,
		       dq->dq_type == USRQUOTA ? "user" : "group", dq->dq_id);
		BUG();
	}
	spin_lock(&dq_list_lock);
	dqstats.drops++;
	spin_unlock(&dq_list_lock);
	for (;;) {
		spin_lock(&dq_list_lock);
		// Other users remain, so the record stays as it is. The wake-up serves invalidate_dquots,
		// which holds a reference of its own and waits for the count to reach 1 once quota is
		// inactive.
		if (dq_refs(dq) > 1) {
			__atomic_sub_fetch(&dq->dq_count.counter, 1, __ATOMIC_SEQ_CST);
			if (!sb_has_quota_active(dq->dq_sb, dq->dq_type) &&
			    dq_refs(dq) == 1)
				wake_up(&dq->dq_wait_unused);
			spin_unlock(&dq_list_lock);
			return;
		}
		// Changes must reach the format before the record is deactivated, since dquot_commit
		// writes only active records.
		if (test_bit(DQ_ACTIVE_B, &dq->dq_flags) && test_bit(DQ_MOD_B, &dq->dq_flags)) {
			spin_unlock(&dq_list_lock);
			int ret = dq->dq_sb->dq_op->write_dquot(dq);
			if (ret < 0) {
				printk(KERN_ERR "VFS: cannot write quota structure on device %s (error %d). "
				       "Quota may get out of sync!\n", dq->dq_sb->s_id, ret);
				// Without clearing the dirty mark after a failed write, the loop would try the
				// same write forever.
				spin_lock(&dq_list_lock);
				clear_dquot_dirty(dq);
				spin_unlock(&dq_list_lock);
			}
			continue;
		}
		clear_dquot_dirty(dq);
		// Release clears DQ_ACTIVE_B, so the next pass falls through to the free list. If a lookup
		// took the record meanwhile, the next pass finds a count above 1 and just drops this
		// reference.
		if (test_bit(DQ_ACTIVE_B, &dq->dq_flags)) {
			spin_unlock(&dq_list_lock);
			dq->dq_sb->dq_op->release_dquot(dq);
			continue;
		}
		__atomic_sub_fetch(&dq->dq_count.counter, 1, __ATOMIC_SEQ_CST);
		// Appending at the tail puts the most recently released record last.
		list_add_tail(&dq->dq_free, &free_dquots);
		dqstats.free_dquots++;
		spin_unlock(&dq_list_lock);
		return;
	}
}
EXPORT_SYMBOL(dqput);

// Under dq_list_lock.
void clear_dquot_dirty(dquot *dq)
{
	// The bit and the membership in the dirty list change together, so the bit tells whether
	// dq_dirty is linked. A second call does nothing.
	if (test_bit(DQ_MOD_B, &dq->dq_flags)) {
		clear_bit(DQ_MOD_B, &dq->dq_flags);
		list_del_init(&dq->dq_dirty);
	}
}

// Queues the record on its type's dirty list once, however often it is marked. The actual write
// comes later, through dquot_commit.
int dquot_mark_dquot_dirty(dquot *dq)
{
	spin_lock(&dq_list_lock);
	if (!test_bit(DQ_MOD_B, &dq->dq_flags)) {
		set_bit(DQ_MOD_B, &dq->dq_flags);
		list_add(&dq->dq_dirty, &sb_dqinfo(dq->dq_sb, dq->dq_type)->dqi_dirty_list);
	}
	spin_unlock(&dq_list_lock);
	return 0;
}
EXPORT_SYMBOL(dquot_mark_dquot_dirty);

void mark_dquot_dirty(dquot *dq) { dq->dq_sb->dq_op->mark_dirty(dq); }

void mark_info_dirty(super_block *sb, int type)
{
	set_bit(DQF_INFO_DIRTY_B, &sb_dqinfo(sb, type)->dqi_flags);
}
EXPORT_SYMBOL(mark_info_dirty);

bool info_dirty(super_block *sb, int type)
{
	return test_bit(DQF_INFO_DIRTY_B, &sb_dqinfo(sb, type)->dqi_flags);
}

// Makes a record usable: reads it from the format unless that was done before, gives it a place in
// the file if it has none, and marks it active. DQ_ACTIVE_B is set only after every step
// succeeded, so a failed call can be repeated. dq_lock is taken before dqio_mutex, as in
// dquot_release.
int dquot_acquire(dquot *dq)
{
	super_block *sb = dq->dq_sb;
	const quota_format_ops *ops = sb->s_dquot.ops[dq->dq_type];
	int ret = 0;

	mutex_lock(&dq->dq_lock);
	mutex_lock(&sb->s_dquot.dqio_mutex);
	// Release leaves DQ_READ_B set, so a record revived from the free list is not read again.
	if (!test_bit(DQ_READ_B, &dq->dq_flags))
		ret = ops->read_dqblk(dq);
	if (ret < 0)
		goto out;
	set_bit(DQ_READ_B, &dq->dq_flags);
	// The first write gives the record its place in the file.
	if (!test_bit(DQ_ACTIVE_B, &dq->dq_flags) && !dq->dq_off) {
		ret = ops->commit_dqblk(dq);
		// Placing the record can change the file's own header data, which is then written along
		// with it.
		if (ret >= 0 && info_dirty(sb, dq->dq_type))
			ret = ops->write_file_info(sb, dq->dq_type);
		if (ret < 0)
			goto out;
	}
	set_bit(DQ_ACTIVE_B, &dq->dq_flags);
out:
	mutex_unlock(&sb->s_dquot.dqio_mutex);
	mutex_unlock(&dq->dq_lock);
	return ret;
}
EXPORT_SYMBOL(dquot_acquire);

// Writes a dirty, active record and returns the first error of the record write and the info
// write. A record that is clean by now, because another task wrote it first, is left alone and
// gives 0.
int dquot_commit(dquot *dq)
{
	super_block *sb = dq->dq_sb;
	int ret = 0;

	mutex_lock(&sb->s_dquot.dqio_mutex);
	spin_lock(&dq_list_lock);
	bool was_dirty = test_bit(DQ_MOD_B, &dq->dq_flags);
	// The mark is cleared before the write, so a change made during the write marks the record
	// dirty again and is not lost.
	clear_dquot_dirty(dq);
	spin_unlock(&dq_list_lock);
	if (was_dirty && test_bit(DQ_ACTIVE_B, &dq->dq_flags)) {
		const quota_format_ops *ops = sb->s_dquot.ops[dq->dq_type];
		ret = ops->commit_dqblk(dq);
		if (info_dirty(sb, dq->dq_type)) {
			int r = ops->write_file_info(sb, dq->dq_type);
			if (!ret)
				ret = r;
		}
	}
	mutex_unlock(&sb->s_dquot.dqio_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_commit);

// Gives the format a chance to drop the record from the file, then deactivates it. The memory
// stays cached.
int dquot_release(dquot *dq)
{
	super_block *sb = dq->dq_sb;
	int ret = 0;

	// dqget raises the count before it takes dq_lock. So either the test below sees that new
	// reference and stops, or dqget waits here, finds the record inactive and acquires it again.
	mutex_lock(&dq->dq_lock);
	// A lookup may have taken the record again meanwhile.
	if (dq_refs(dq) > 1)
		goto out;
	{
		mutex_lock(&sb->s_dquot.dqio_mutex);
		const quota_format_ops *ops = sb->s_dquot.ops[dq->dq_type];
		if (ops->release_dqblk) {
			ret = ops->release_dqblk(dq);
			if (info_dirty(sb, dq->dq_type)) {
				int r = ops->write_file_info(sb, dq->dq_type);
				if (!ret)
					ret = r;
			}
		}
		// Cleared even when the format reported an error; otherwise dqput would call release again
		// without end.
		clear_bit(DQ_ACTIVE_B, &dq->dq_flags);
		mutex_unlock(&sb->s_dquot.dqio_mutex);
	}
out:
	mutex_unlock(&dq->dq_lock);
	return ret;
}
EXPORT_SYMBOL(dquot_release);

int dquot_commit_info(super_block *sb, int type)
{
	mutex_lock(&sb->s_dquot.dqio_mutex);
	int ret = sb->s_dquot.ops[type]->write_file_info(sb, type);
	mutex_unlock(&sb->s_dquot.dqio_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_commit_info);

// Calls fn for the active records of the instance, with no spinlock held so that fn may sleep. A
// negative result ends the walk and is returned; otherwise the last result is, or 0 if no record
// matched.
int dquot_scan_active(super_block *sb, int (*fn)(dquot *dq, unsigned long priv),
		      unsigned long priv)
{
	dquot *old = nullptr;
	int ret = 0;

	mutex_lock(&sb->s_dquot.dqonoff_mutex);
	spin_lock(&dq_list_lock);
	list_head *pos;
	list_for_each(pos, &inuse_list) {
		dquot *dq = list_entry(pos, dquot, dq_inuse);
		if (!test_bit(DQ_ACTIVE_B, &dq->dq_flags) || dq->dq_sb != sb)
			continue;
		// The reference keeps the record on the list while the lock is dropped.
		dqgrab_locked(dq);
		spin_unlock(&dq_list_lock);
		// The previous record is put only now, when the walk stands on a new referenced one and
		// the spinlock is free, because dqput takes that lock and may sleep.
		dqput(old);
		old = dq;
		ret = fn(dq, priv);
		if (ret < 0)
			goto out;
		spin_lock(&dq_list_lock);
	}
	spin_unlock(&dq_list_lock);
out:
	dqput(old);
	mutex_unlock(&sb->s_dquot.dqonoff_mutex);
	return ret;
}
EXPORT_SYMBOL(dquot_scan_active);

// Under dq_list_lock: a reference to a record found on a list.
void dqgrab_locked(dquot *dq)
{
	if (!dq_refs(dq)) {
		list_del_init(&dq->dq_free);
		dqstats.free_dquots--;
	}
	__atomic_add_fetch(&dq->dq_count.counter, 1, __ATOMIC_SEQ_CST);
	dqstats.lookups++;
}

int dquot_refs(const dquot *dq) { return dq_refs(dq); }

// The caller holds dq_list_lock and the record has no references. The file system's destroy_dquot
// runs under that spinlock, so it must not sleep.
static void destroy_dquot_locked(dquot *dq)
{
	hlist_del_init(&dq->dq_hash);
	list_del_init(&dq->dq_inuse);
	if (!list_empty(&dq->dq_free)) {
		list_del_init(&dq->dq_free);
		dqstats.free_dquots--;
	}
	dqstats.allocated_dquots--;
	dq->dq_sb->dq_op->destroy_dquot(dq);
}

// Destroys every record of the instance and type once its last user lets go.
void invalidate_dquots(super_block *sb, int type)
{
// Quota of the type must already be inactive: dqget then adds no new records, and dqput sends the
// wake-up waited for below.
restart:
	spin_lock(&dq_list_lock);
	list_head *pos, *next;
	list_for_each_safe(pos, next, &inuse_list) {
		dquot *dq = list_entry(pos, dquot, dq_inuse);
		if (dq->dq_sb != sb || dq->dq_type != type)
			continue;
		if (dq_refs(dq)) {
			// The extra reference keeps the record alive while the lock is dropped. With two users
			// the count goes from 2 to 3, and the wait ends when both have left and 1 remains.
			__atomic_add_fetch(&dq->dq_count.counter, 1, __ATOMIC_SEQ_CST);
			spin_unlock(&dq_list_lock);
			wait_event(dq->dq_wait_unused, dq_refs(dq) <= 1);
			dqput(dq);
			// The list may have changed during the wait, so the saved next pointer is worthless
			// and the walk starts again. The record just put now has no users and is destroyed on
			// a later pass.
			goto restart;
		}
		destroy_dquot_locked(dq);
	}
	spin_unlock(&dq_list_lock);
}

// Destroys up to count unreferenced records, the most recently released first.
static void prune_dqcache(int count)
{
	while (count-- > 0 && !list_empty(&free_dquots)) {
		destroy_dquot_locked(list_entry(free_dquots.prev, dquot, dq_free));
	}
}

// With count 0 it only reports. The result is scaled by the cache pressure after an integer
// division: 250 free records at pressure 100 give 200, and fewer than 100 give 0.
int shrink_dqcache_memory(int count)
{
	spin_lock(&dq_list_lock);
	if (count)
		prune_dqcache(count);
	int left = dqstats.free_dquots;
	spin_unlock(&dq_list_lock);
	return (left / 100) * sysctl_vfs_cache_pressure;
}

}
