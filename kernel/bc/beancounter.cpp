// Beancounters: identity and lookup, references with a deferred release, the charge engine
// with its three strictness levels, the shortage report and the host's own beancounter ub0.
#include <quorv/beancounter.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

// Accounts resources per beancounter, in a tree where a charge must be accepted by a counter and
// by its ancestors. Lookups find or create records in one hash table under ub_hash_lock, while
// ub_list_head links them for RCU readers; the numbers in ub_parms are guarded by each record's
// own ub_lock. A child holds a reference on its parent, and the last put hands the record to a
// work item that unhashes it and frees it after a grace period. ub_init_early sets up ub0 and the
// hash table, and lookups can create records only once __ub_init_defaults has made the slab cache.
#define UB_HASH_SIZE 256

namespace {
DEFINE_PER_CPU(ub_percpu_struct, ub0_percpu);
list_head ub_hash[UB_HASH_SIZE];
kmem_cache *ub_cachep;
DEFINE_SPINLOCK(ub_ratelimit_lock);

// Folds the second byte into the first so that ids differing only there spread out: 300 gives 300
// ^ 1 = 301, and the low 8 bits are bucket 45.
unsigned ub_hash_fun(uid_t uid) { return (uid ^ (uid >> 8)) & (UB_HASH_SIZE - 1); }

// Mixes in the parent's id so that equal child ids under different parents tend to separate: id 5
// under parent 1 gives 5 * 17 + 1 = 86. Children share the table with top-level records, which is
// why the matching also compares the parent.
unsigned ub_subhash_fun(const user_beancounter *parent, uid_t id)
{
	unsigned v = id * 17 + parent->ub_uid;
	return (v ^ (v >> 8)) & (UB_HASH_SIZE - 1);
}

int ub_refs(const user_beancounter *ub) { return __atomic_load_n(&ub->ub_refcount.counter, __ATOMIC_SEQ_CST); }

// ub_list_head is walked under RCU: publish an entry only once it is complete, and keep a
// removed entry's forward link for readers still on it.
void ub_list_add_rcu(list_head *n, list_head *head)
{
	n->next = head->next;
	n->prev = head;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	head->next->prev = n;
	__atomic_store_n(&head->next, n, __ATOMIC_RELEASE);
}

void ub_list_del_rcu(list_head *entry)
{
	entry->next->prev = entry->prev;
	__atomic_store_n(&entry->prev->next, entry->next, __ATOMIC_RELEASE);
	entry->prev = nullptr;
}

void init_beancounter_struct(user_beancounter *ub)
{
	ub->ub_magic = UB_MAGIC;
	ub->ub_refcount.counter = 1;
	spin_lock_init(&ub->ub_lock);
	ub->ub_cookie = random32();
	INIT_LIST_HEAD(&ub->spriv.ubp_other_socks);
	INIT_LIST_HEAD(&ub->spriv.ubp_tcp_socks);
}

void init_beancounter_nolimits(user_beancounter *ub)
{
	for (ubparm &p : ub->ub_parms) {
		p.barrier = UB_MAXVALUE;
		p.limit = UB_MAXVALUE;
	}
	ub->ub_limit_rl = {.burst = 4, .interval = 75000, .bucket = 0, .last = 0};
}

void init_beancounter_store(user_beancounter *ub)
{
	memcpy(ub->ub_store, ub->ub_parms, sizeof(ub->ub_store));
}

void free_ub(user_beancounter *ub)
{
	free_percpu(ub->ub_percpu);
	kmem_cache_free(ub_cachep, ub);
}

user_beancounter *alloc_ub(uid_t uid, user_beancounter *parent)
{
	if (!ub_cachep)
		return nullptr;
	user_beancounter *ub = static_cast<user_beancounter *>(kmem_cache_alloc(ub_cachep, GFP_KERNEL));
	if (!ub)
		return nullptr;

	// Top-level records start from the default limits. Children start unlimited, so until their
	// limits are changed it is their ancestors that refuse a charge.
	if (!parent) {
		memcpy(ub, &default_beancounter, sizeof(*ub));
	} else {
		memset(ub, 0, sizeof(*ub));
		init_beancounter_nolimits(ub);
		init_beancounter_store(ub);
	}
	// Must follow the copy above, which also brought over the template's lock, reference count and
	// list heads; those heads still point into the template.
	init_beancounter_struct(ub);
	INIT_LIST_HEAD(&ub->ub_list);
	INIT_LIST_HEAD(&ub->ub_hash);

	if (percpu_counter_init(&ub->spriv.ubp_orphan_count, 0)) {
		kmem_cache_free(ub_cachep, ub);
		return nullptr;
	}
	ub->ub_percpu = alloc_percpu(ub_percpu_struct);
	if (!ub->ub_percpu) {
		percpu_counter_destroy(&ub->spriv.ubp_orphan_count);
		kmem_cache_free(ub_cachep, ub);
		return nullptr;
	}

	ub->ub_uid = uid;
	// This reference keeps the parent alive as long as the child; discard_ub or the release work
	// drops it.
	ub->parent = parent ? get_beancounter(parent) : nullptr;
	return ub;
}

// A beancounter allocated for a lookup that another one won: never hashed, not counted.
void discard_ub(user_beancounter *ub)
{
	percpu_counter_destroy(&ub->spriv.ubp_orphan_count);
	if (ub->parent)
		put_beancounter(ub->parent);
	free_ub(ub);
}

void free_ub_rcu(rcu_head *rcu)
{
	free_ub(container_of(rcu, user_beancounter, rcu));
}

void delayed_release_beancounter(work_struct *work)
{
	user_beancounter *ub = container_of(work, user_beancounter, cleanup);
	char id[64];

	while (ub) {
		unsigned long flags;
		local_irq_save(flags);
		// Drops the reference that __put_beancounter left for this work. Reaching zero and taking
		// ub_hash_lock happen as one step, so no lookup can find the record between the two.
		if (!atomic_dec_and_lock(&ub->ub_refcount, &ub_hash_lock)) {
			// A lookup took the beancounter again meanwhile: it lives on.
			local_irq_restore(flags);
			return;
		}
		list_del_init(&ub->ub_hash);
		ub_list_del_rcu(&ub->ub_list);
		user_beancounter *parent = ub->parent;
		if (parent)
			parent->ub_childs--;
		else
			ub_count--;
		spin_unlock(&ub_hash_lock);
		local_irq_restore(flags);

		// Printing the id reads the parent, which is still valid because the child's reference on
		// it is dropped only in the next round of the loop.
		print_ub_uid(ub, id, sizeof(id));
		for (int i = 0; i < UB_RESOURCES; i++)
			if (ub->ub_parms[i].held)
				printk(KERN_WARNING "Ub %s helds %lu in %s on put\n", id, ub->ub_parms[i].held,
				       ub_rnames[i]);
		if (ub->ppriv.ubp_unused_privvmpages)
			printk(KERN_WARNING "Ub %s helds %lu in %s on put\n", id, ub->ppriv.ubp_unused_privvmpages,
			       ub_rnames[UB_UNUSED_PRIVVMPAGES]);
		if (ub->ppriv.ubp_tmpfs_respages)
			printk(KERN_WARNING "Ub %s helds %lu in %s on put\n", id, ub->ppriv.ubp_tmpfs_respages,
			       ub_rnames[UB_TMPFS_RESPAGES]);
		if ((unsigned long)ub->ppriv.ubp_held_pages)
			printk(KERN_WARNING "Ub %s helds %lu in %s on put\n", id,
			       (unsigned long)ub->ppriv.ubp_held_pages, ub_rnames[UB_HELD_PAGES]);

		percpu_counter_destroy(&ub->spriv.ubp_orphan_count);
		// Readers may still stand on this entry of ub_list, so the memory is given back only after
		// a grace period.
		call_rcu(&ub->rcu, free_ub_rcu);
		// The child's reference on its parent goes with it.
		ub = parent;
	}
}

// The shared body of both lookups: the chain, the match and what a new record counts in.
template <typename Match>
user_beancounter *lookup_or_create(list_head *chain, Match match, uid_t id, user_beancounter *parent,
				   int create)
{
	user_beancounter *new_ub = nullptr;
	for (;;) {
		unsigned long flags;
		spin_lock_irqsave(&ub_hash_lock, flags);
		for (user_beancounter *ub : list_entries(chain, &user_beancounter::ub_hash)) {
			if (match(ub)) {
				get_beancounter(ub);
				spin_unlock_irqrestore(&ub_hash_lock, flags);
				// Another caller added the same id while this one was allocating. The spare is
				// discarded after the unlock, because putting its parent may need ub_hash_lock.
				if (new_ub)
					discard_ub(new_ub);
				return ub;
			}
		}
		if (!create) {
			spin_unlock_irqrestore(&ub_hash_lock, flags);
			return nullptr;
		}
		// Reached only after a second search under the lock also found nothing, which is what
		// prevents duplicates. The initial reference goes to the caller.
		if (new_ub) {
			list_add(&new_ub->ub_hash, chain);
			ub_list_add_rcu(&new_ub->ub_list, &ub_list_head);
			if (parent)
				parent->ub_childs++;
			else
				ub_count++;
			spin_unlock_irqrestore(&ub_hash_lock, flags);
			return new_ub;
		}
		// The allocation may sleep, so the lock has to be dropped first, and the loop then
		// searches the chain again.
		spin_unlock_irqrestore(&ub_hash_lock, flags);
		new_ub = alloc_ub(id, parent);
		if (!new_ub)
			return nullptr;
	}
}
}  // namespace

extern "C" {

// Indexed by resource number, so the order must match the UB_ constants. The last three name
// counters that are kept outside ub_parms.
const char *const ub_rnames[UB_RESOURCES_NAMED] = {
	"kmemsize", "lockedpages", "privvmpages", "shmpages", "dummy",
	"numproc", "physpages", "vmguarpages", "oomguarpages", "numtcpsock",
	"numflock", "numpty", "numsiginfo", "tcpsndbuf", "tcprcvbuf",
	"othersockbuf", "dgramrcvbuf", "numothersock", "dcachesize", "numfile",
	"dummy", "dummy", "dummy", "numiptent", "swappages",
	"unused_privvmpages", "tmpfs_respages", "held_pages",
};

user_beancounter ub0;
user_beancounter default_beancounter;
LIST_HEAD(ub_list_head);
DEFINE_SPINLOCK(ub_hash_lock);
int ub_count;

void ub_init_task_bc(task_beancounter *tbc)
{
	tbc->file_precharged = 0;
	tbc->file_quant = UB_FILE_INIQUANT;
	tbc->file_count = 0;
	tbc->kmem_precharged = 0;
	tbc->dentry_alloc = 0;
}

int print_ub_uid(user_beancounter *ub, char *buf, int size)
{
	if (ub->parent)
		return snprintf(buf, size, "%u.%u", ub->parent->ub_uid, ub->ub_uid);
	return snprintf(buf, size, "%u", ub->ub_uid);
}

// Returns 1 when a message may be printed. The bucket counts recent messages and drains by one per
// interval: with burst 4 and interval 75000, a full bucket asked 150000 jiffies after the last
// message becomes 4 - 2 + 1 = 3. A refused call leaves last alone, so constant asking does not
// prolong the silence.
int ub_ratelimit(ub_rate_info *rl)
{
	unsigned long flags;
	int ret = 1;
	spin_lock_irqsave(&ub_ratelimit_lock, flags);
	unsigned long now = jiffies;
	unsigned long d = now - rl->last;
	if (rl->interval > 0 && d < (unsigned long)rl->interval) {
		if (rl->bucket >= rl->burst) {
			ret = 0;
		} else {
			rl->bucket++;
			rl->last = now;
		}
	} else {
		// An interval of 0 or less would divide by zero: such a bucket never holds back.
		long left = rl->interval > 0 ? (long)rl->bucket - (long)(d / (unsigned long)rl->interval) : 0;
		rl->bucket = (left > 0 ? (int)left : 0) + 1;
		rl->last = now;
	}
	spin_unlock_irqrestore(&ub_ratelimit_lock, flags);
	return ret;
}

// The caller holds ub_lock. UB_HARD fails above the barrier or the limit, UB_SOFT only above the
// limit, and UB_FORCE not at all. With barrier 10, limit 12 and held 9, a charge of 2 makes 11:
// refused as UB_HARD, accepted as UB_SOFT.
int __charge_beancounter_locked(user_beancounter *ub, int resource, unsigned long val,
				enum ub_severity strict)
{
	ubparm *p = &ub->ub_parms[resource];
	unsigned long new_held = p->held + val;
	p->held = new_held;
	switch (strict) {
	case UB_HARD:
		if (new_held > p->barrier || new_held > p->limit)
			goto fail;
		break;
	case UB_SOFT:
		if (new_held > p->limit) {
			if (ub_ratelimit(&ub->ub_limit_rl))
				printk(KERN_INFO "Fatal resource shortage: %s, UB %d.\n", ub_rnames[resource],
				       (int)ub->ub_uid);
			goto fail;
		}
		break;
	case UB_FORCE:
		break;
	default:
		BUG();
	}
	// Failed charges jump past this, so the peak never includes an amount that was refused.
	if (new_held > p->maxheld)
		p->maxheld = new_held;
	if (p->minheld > p->held)
		p->minheld = p->held;
	return 0;

fail:
	p->failcnt++;
	p->held -= val;
	return -ENOMEM;
}

// Limits an uncharge to what is held, since the unsigned counter would otherwise wrap to a huge
// value. With 3 held and 5 to uncharge it logs the mismatch and returns 3, leaving 0.
unsigned long ub_uncharge_clamp(user_beancounter *ub, int resource, unsigned long held, unsigned long val)
{
	if (likely(held >= val))
		return val;
	char id[64];
	print_ub_uid(ub, id, sizeof(id));
	printk(KERN_ERR "Uncharging too much %lu h %lu, res %s ub %s\n", val, held, ub_rnames[resource], id);
	return held;
}

void __uncharge_beancounter_locked(user_beancounter *ub, int resource, unsigned long val)
{
	ubparm *p = &ub->ub_parms[resource];
	p->held -= ub_uncharge_clamp(ub, resource, p->held, val);
}

int charge_beancounter(user_beancounter *ub, int resource, unsigned long val, enum ub_severity strict)
{
	// Amounts with the top bit set are taken as negative numbers and refused before any level is
	// touched.
	if ((long)val < 0)
		return -EINVAL;

	unsigned long flags;
	local_irq_save(flags);
	int ret = 0;
	user_beancounter *p;
	// Goes from the counter up to its top-level ancestor, locking one level at a time. If a child
	// accepts and its parent refuses, p stops at the parent, whose own charge is already undone,
	// and the loop below takes the amount back from the child alone.
	for (p = ub; p; p = p->parent) {
		spin_lock(&p->ub_lock);
		ret = __charge_beancounter_locked(p, resource, val, strict);
		spin_unlock(&p->ub_lock);
		if (ret)
			break;
	}
	if (ret) {
		// Undo the levels below the one that refused; their failcnt stays as it was.
		for (user_beancounter *q = ub; q != p; q = q->parent) {
			spin_lock(&q->ub_lock);
			__uncharge_beancounter_locked(q, resource, val);
			spin_unlock(&q->ub_lock);
		}
	}
	local_irq_restore(flags);
	return ret;
}

void uncharge_beancounter(user_beancounter *ub, int resource, unsigned long val)
{
	for (user_beancounter *p = ub; p; p = p->parent) {
		unsigned long flags;
		spin_lock_irqsave(&p->ub_lock, flags);
		__uncharge_beancounter_locked(p, resource, val);
		spin_unlock_irqrestore(&p->ub_lock, flags);
	}
}

void __charge_beancounter_notop(user_beancounter *ub, int resource, unsigned long val)
{
	// A top-level counter has nothing below the top to charge.
	if (!ub->parent)
		return;
	unsigned long flags;
	local_irq_save(flags);
	// The loop ends before the record without a parent, so for 5.12 only 12 is charged and 5 is
	// not. UB_FORCE is never refused, hence there is nothing to roll back.
	for (user_beancounter *p = ub; p->parent; p = p->parent) {
		spin_lock(&p->ub_lock);
		(void)__charge_beancounter_locked(p, resource, val, UB_FORCE);
		spin_unlock(&p->ub_lock);
	}
	local_irq_restore(flags);
}

void __uncharge_beancounter_notop(user_beancounter *ub, int resource, unsigned long val)
{
	// A top-level counter has nothing below the top to uncharge.
	if (!ub->parent)
		return;
	unsigned long flags;
	local_irq_save(flags);
	for (user_beancounter *p = ub; p->parent; p = p->parent) {
		spin_lock(&p->ub_lock);
		__uncharge_beancounter_locked(p, resource, val);
		spin_unlock(&p->ub_lock);
	}
	local_irq_restore(flags);
}

// Returns the record with a reference the caller must put, or null when it is absent and create is
// 0, or when allocation fails. Children with the same uid are passed over by the parent test.
user_beancounter *get_beancounter_byuid(uid_t uid, int create)
{
	return lookup_or_create(
		&ub_hash[ub_hash_fun(uid)],
		[uid](const user_beancounter *ub) { return ub->ub_uid == uid && !ub->parent; }, uid, nullptr,
		create);
}
EXPORT_SYMBOL(get_beancounter_byuid);

user_beancounter *get_subbeancounter_byid(user_beancounter *parent, int id, int create)
{
	uid_t uid = (uid_t)id;
	return lookup_or_create(
		&ub_hash[ub_subhash_fun(parent, uid)],
		[uid, parent](const user_beancounter *ub) { return ub->ub_uid == uid && ub->parent == parent; },
		uid, parent, create);
}
EXPORT_SYMBOL(get_subbeancounter_byid);

void __put_beancounter(user_beancounter *ub)
{
	unsigned long flags;
	local_irq_save(flags);
	if (!atomic_dec_and_lock(&ub->ub_refcount, &ub_hash_lock)) {
		// A count below zero means more puts than gets; it is reported and the record is left
		// alone.
		int count = ub_refs(ub);
		if (count < 0) {
			char id[64];
			print_ub_uid(ub, id, sizeof(id));
			printk(KERN_ERR "UB: Bad refcount (%d) on put of %s (%p)\n", count, id, ub);
		}
		local_irq_restore(flags);
		return;
	}
	if (ub == &ub0) {
		printk(KERN_ERR "Trying to put ub0\n");
		spin_unlock(&ub_hash_lock);
		local_irq_restore(flags);
		return;
	}
	// The release step drops this reference again; a lookup before then revives the record.
	ub->ub_refcount.counter = 1;
	spin_unlock(&ub_hash_lock);
	local_irq_restore(flags);
	// Setting up the work after the unlock is fine, because the reference restored above belongs
	// to the work: other users can't bring the count to zero again until it has run. Releasing
	// from a work item also frees callers of the put from doing the teardown in their own context.
	INIT_WORK(&ub->cleanup, delayed_release_beancounter);
	schedule_work(&ub->cleanup);
}
EXPORT_SYMBOL(__put_beancounter);

// For readers that found the record on the RCU list without ub_hash_lock. It takes a reference
// only while the count is above zero; a failed exchange reloads c, so the test is repeated on the
// fresh value.
bool get_beancounter_rcu(user_beancounter *ub)
{
	int c = __atomic_load_n(&ub->ub_refcount.counter, __ATOMIC_SEQ_CST);
	while (c > 0)
		if (__atomic_compare_exchange_n(&ub->ub_refcount.counter, &c, c + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_SEQ_CST))
			return true;
	return false;
}

void put_beancounter_safe(user_beancounter *ub)
{
	// Waits for the RCU readers already running before the reference is dropped. The wait sleeps,
	// so this can't be called from atomic context.
	synchronize_rcu();
	__put_beancounter(ub);
}
EXPORT_SYMBOL(put_beancounter_safe);

void ub_init_early(void)
{
	user_beancounter *ub = &ub0;
	memset(ub, 0, sizeof(*ub));
	ub->ub_uid = 0;
	init_beancounter_nolimits(ub);
	init_beancounter_store(ub);
	init_beancounter_struct(ub);
	INIT_LIST_HEAD(&ub->ub_list);
	INIT_LIST_HEAD(&ub->ub_hash);
	// ub0 uses static per-CPU data, as it is set up without the allocators that alloc_ub relies
	// on.
	ub->ub_percpu = &per_cpu__ub0_percpu;

	task_struct *tsk = current;
	memset(&tsk->task_bc, 0, sizeof(tsk->task_bc));
	// The three pointers in the task each hold a reference of their own, on top of the initial one
	// from init_beancounter_struct.
	tsk->exec_ub = get_beancounter(ub);
	tsk->task_bc.task_ub = get_beancounter(ub);
	tsk->task_bc.fork_sub = get_beancounter(ub);
	(void)charge_beancounter(ub, UB_NUMPROC, 1, UB_FORCE);
	ub_init_task_bc(&tsk->task_bc);
	// The kernel's own address space is charged to no beancounter (its mm_ub stays null).

	for (list_head &h : ub_hash)
		INIT_LIST_HEAD(&h);
	// Bucket 0 is what ub_hash_fun(0) yields, so a lookup of uid 0 finds ub0. The heads must be
	// initialised before this.
	list_add(&ub->ub_hash, &ub_hash[0]);
	ub_list_add_rcu(&ub->ub_list, &ub_list_head);
	ub_count++;
}

// Creates the cache and fills the template that alloc_ub copies for top-level records; numproc
// becomes the process limit.
void __ub_init_defaults(unsigned long numproc)
{
	ub_cachep = kmem_cache_create("user_beancounters", sizeof(user_beancounter), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);

	user_beancounter *ub = &default_beancounter;
	memset(ub, 0, sizeof(*ub));
	// One sixth of memory up to 0xc000 pages, then a fixed value. The two meet at the border:
	// 49152 * 4096 / 6 = 33554432, which is 0x2000000.
	unsigned long kmem = num_physpages <= 0xc000 ? num_physpages * 4096 / 6 : 0x2000000UL;
	ub->ub_parms[UB_KMEMSIZE].limit = kmem;
	ub->ub_parms[UB_LOCKEDPAGES].limit = 8;
	ub->ub_parms[UB_PRIVVMPAGES].limit = UB_MAXVALUE;
	ub->ub_parms[UB_SHMPAGES].limit = 64;
	ub->ub_parms[UB_NUMPROC].limit = numproc;
	ub->ub_parms[UB_NUMTCPSOCK].limit = 1024;
	ub->ub_parms[UB_NUMFLOCK].limit = 1024;
	ub->ub_parms[UB_NUMPTY].limit = 16;
	ub->ub_parms[UB_NUMSIGINFO].limit = 1024;
	ub->ub_parms[UB_TCPSNDBUF].limit = 0x400000;
	ub->ub_parms[UB_TCPRCVBUF].limit = 0x600000;
	ub->ub_parms[UB_OTHERSOCKBUF].limit = 0x200000;
	ub->ub_parms[UB_DGRAMRCVBUF].limit = 0x100000;
	ub->ub_parms[UB_NUMOTHERSOCK].limit = 256;
	ub->ub_parms[UB_DCACHESIZE].limit = 0x100000;
	ub->ub_parms[UB_NUMFILE].limit = 1024;
	ub->ub_parms[UB_SWAPPAGES].limit = UB_MAXVALUE;
	// With the barrier equal to the limit, UB_HARD and UB_SOFT refuse at the same point. This has
	// to come before the store is copied from ub_parms.
	for (ubparm &p : ub->ub_parms)
		p.barrier = p.limit;
	ub->ub_limit_rl = {.burst = 4, .interval = 75000, .bucket = 0, .last = 0};
	init_beancounter_store(ub);
	init_beancounter_struct(ub);
}

}
