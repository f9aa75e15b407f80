// The tracepoint registry: probes attached by name, published into every point of the image
// and of each module, old probe arrays freed after a grace period.
#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/jhash.h>
#include <quorv/list.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tracepoint.h>

namespace {

// Keeps a hash table from tracepoint names to null-terminated arrays of probes and copies the
// array pointers into the tracepoints themselves. A change builds a new array and never edits the
// published one, so a site can walk its array without a lock. The order is fixed: change the
// table, update the sites, then free the old array after a grace period. The noupdate calls do
// only the first step and queue the old array until tracepoint_probe_update_all does the rest for
// the whole batch. tracepoints_mutex guards the table, the queue and need_update.
constexpr unsigned TRACEPOINT_HASH_BITS = 6;
constexpr unsigned TRACEPOINT_TABLE_SIZE = 1u << TRACEPOINT_HASH_BITS;

DEFINE_MUTEX(tracepoints_mutex);
hlist_head tracepoint_table[TRACEPOINT_TABLE_SIZE];
LIST_HEAD(old_probes);
// Kept apart from old_probes because the first probe of a name replaces no array: the queue may be
// empty while the sites still need updating.
int need_update;

// The header before a probe array: a grace-period callback or a link on old_probes.
struct tp_probes {
	// The two uses share storage because they do not overlap: an array is taken off the list
	// before its callback is queued.
	union {
		rcu_head rcu;
		list_head list;
	} u;
	void *probes[];
};

// A name with at least one probe. refcount is the number of probes in funcs, and the name is
// stored inline, so the caller's string need not outlive the call.
struct tracepoint_entry {
	hlist_node hlist;
	void **funcs;
	int refcount;
	char name[];
};

// The count includes the terminating null. Callers get a pointer just past the header, so the
// array must be freed through probes_header and not directly.
void **allocate_probes(int count)
{
	tp_probes *p = static_cast<tp_probes *>(kmalloc(count * sizeof(void *) + sizeof(tp_probes), GFP_KERNEL));
	return p ? p->probes : nullptr;
}

tp_probes *probes_header(void **old) { return (tp_probes *)((char *)old - offsetof(tp_probes, probes)); }

void rcu_free_old_probes(rcu_head *head) { kfree(container_of(head, tp_probes, u.rcu)); }

void release_probes(void **old)
{
	// Null is normal here: the first probe of a name has no predecessor. The sites must already
	// have the new array, since the grace period only covers calls that began with the old one.
	if (old)
		call_rcu_sched(&probes_header(old)->u.rcu, rcu_free_old_probes);
}

// The array with probe appended, or an error pointer; the caller frees the old one.
void **tracepoint_entry_add_probe(tracepoint_entry *entry, void *probe)
{
	// A null in the array would read as its end.
	WARN_ON(!probe);
	int nr = 0;
	if (entry->funcs) {
		for (; entry->funcs[nr]; nr++)
			if (entry->funcs[nr] == probe)
				return static_cast<void **>(ERR_PTR(-EEXIST));
	}
	// One slot for the new probe and one for the terminator: with two probes present, four slots
	// are allocated and refcount becomes 3.
	void **neu = allocate_probes(nr + 2);
	if (!neu)
		return static_cast<void **>(ERR_PTR(-ENOMEM));
	if (nr)
		memcpy(neu, entry->funcs, nr * sizeof(void *));
	neu[nr] = probe;
	neu[nr + 1] = nullptr;
	entry->refcount = nr + 1;
	void **old = entry->funcs;
	entry->funcs = neu;
	return old;
}

// A null probe removes all of them.
void **tracepoint_entry_remove_probe(tracepoint_entry *entry, void *probe)
{
	void **old = entry->funcs;
	if (!old)
		return static_cast<void **>(ERR_PTR(-ENOENT));
	int nr = 0, nr_del = 0;
	for (; old[nr]; nr++)
		if (!probe || old[nr] == probe)
			nr_del++;
	// Nothing would remain, so no array is allocated and removing the last probe cannot fail for
	// lack of memory.
	if (nr == nr_del) {
		entry->refcount = 0;
		entry->funcs = nullptr;
		return old;
	}
	// Removing one of three probes needs three slots: two survivors and the terminator. The
	// allocation comes before any change, so a failure leaves the entry as it was.
	void **neu = allocate_probes(nr - nr_del + 1);
	if (!neu)
		return static_cast<void **>(ERR_PTR(-ENOMEM));
	int j = 0;
	for (int i = 0; old[i]; i++)
		if (probe && old[i] != probe)
			neu[j++] = old[i];
	neu[j] = nullptr;
	entry->refcount = nr - nr_del;
	entry->funcs = neu;
	return old;
}

hlist_head *bucket_of(const char *name)
{
	// The table size is a power of two, so the mask picks the bucket: a hash of 0x1234 & 63 gives
	// bucket 52.
	return &tracepoint_table[jhash(name, (u32)strlen(name), 0) & (TRACEPOINT_TABLE_SIZE - 1)];
}

tracepoint_entry *get_tracepoint(const char *name)
{
	for (hlist_node *n = bucket_of(name)->first; n; n = n->next) {
		tracepoint_entry *e = container_of(n, tracepoint_entry, hlist);
		if (!strcmp(name, e->name))
			return e;
	}
	return nullptr;
}

tracepoint_entry *add_tracepoint(const char *name)
{
	size_t len = strlen(name) + 1;
	tracepoint_entry *e = static_cast<tracepoint_entry *>(kmalloc(sizeof(tracepoint_entry) + len, GFP_KERNEL));
	if (!e)
		return static_cast<tracepoint_entry *>(ERR_PTR(-ENOMEM));
	memcpy(e->name, name, len);
	e->funcs = nullptr;
	e->refcount = 0;
	hlist_add_head(&e->hlist, bucket_of(name));
	return e;
}

void remove_tracepoint(tracepoint_entry *e)
{
	__hlist_del(&e->hlist);
	kfree(e);
}

void set_tracepoint(tracepoint_entry *entry, tracepoint *elem, int active)
{
	WARN_ON(strcmp(entry->name, elem->name) != 0);
	// The hooks run only on a change of state. A first probe finds state 0 and calls regfunc,
	// before the array is published; a second finds state 1 and does not.
	if (elem->regfunc && !elem->state && active)
		elem->regfunc();
	else if (elem->unregfunc && elem->state && !active)
		elem->unregfunc();
	// A site that sees the state set before the array calls nothing, whatever the order.
	rcu_assign_pointer(elem->funcs, entry->funcs);
	elem->state = active;
}

void disable_tracepoint(tracepoint *elem)
{
	// Used for tracepoints whose name has no entry, which is also how the removal of a last probe
	// reaches the sites. The state test keeps unregfunc from running again on later updates.
	if (elem->unregfunc && elem->state)
		elem->unregfunc();
	elem->state = 0;
	rcu_assign_pointer(elem->funcs, nullptr);
}

void tracepoint_update_probes(void)
{
	tracepoint_update_probe_range(__start___tracepoints, __stop___tracepoints);
	module_update_tracepoints();
}

void **tracepoint_add_probe(const char *name, void *probe)
{
	tracepoint_entry *entry = get_tracepoint(name);
	if (!entry) {
		entry = add_tracepoint(name);
		if (IS_ERR(entry))
			return reinterpret_cast<void **>(entry);
	}
	void **old = tracepoint_entry_add_probe(entry, probe);
	// A failed first add would leave an entry without probes, so it is taken out again. A
	// duplicate probe also fails, but there refcount is at least 1 and the entry stays.
	if (IS_ERR(old) && !entry->refcount)
		remove_tracepoint(entry);
	return old;
}

void **tracepoint_remove_probe(const char *name, void *probe)
{
	tracepoint_entry *entry = get_tracepoint(name);
	if (!entry)
		return static_cast<void **>(ERR_PTR(-ENOENT));
	void **old = tracepoint_entry_remove_probe(entry, probe);
	if (IS_ERR(old))
		return old;
	// The entry is freed, but the returned array is a separate allocation that the sites may still
	// be using.
	if (!entry->refcount)
		remove_tracepoint(entry);
	return old;
}

void tracepoint_add_old_probes(void **old)
{
	need_update = 1;
	if (old)
		list_add(&probes_header(old)->u.list, &old_probes);
}

// Every thread of the system, kernel threads included.
template <typename F>
void for_each_thread_all(F f)
{
	for (task_struct *p : list_entries(&init_task.tasks, &task_struct::tasks)) {
		task_struct *t = p;
		// The thread group is a ring starting at its leader, so the body runs before the test: a
		// single-threaded process points to itself and is visited once. Callers here hold
		// tasklist_lock for reading.
		do {
			f(t);
			t = container_of(t->thread_group.next, task_struct, thread_group);
		} while (t != p);
	}
}

notifier_block tracepoint_module_nb = {
	.notifier_call = tracepoint_module_notify,
	.priority = 0,
};

// A probe added or removed: the sites take the new array at once and the old one goes after a
// grace period, or the old array waits for tracepoint_probe_update_all.
int change_probe(void **(*change)(const char *, void *), const char *name, void *probe, bool update_now)
{
	mutex_lock(&tracepoints_mutex);
	void **old = change(name, probe);
	if (!IS_ERR(old) && !update_now)
		tracepoint_add_old_probes(old);
	// Must be dropped before the update, because tracepoint_update_probe_range takes the same
	// mutex. The sites are matched against the table as it stands then, including changes made in
	// between.
	mutex_unlock(&tracepoints_mutex);
	if (IS_ERR(old))
		return (int)PTR_ERR(old);
	if (update_now) {
		tracepoint_update_probes();
		release_probes(old);
	}
	return 0;
}

}  // namespace

extern "C" {

int sys_tracepoint_refcount;

void tracepoint_update_probe_range(tracepoint *begin, tracepoint *end)
{
	// Covers a range that has no tracepoint array at all.
	if (!begin)
		return;
	mutex_lock(&tracepoints_mutex);
	for (tracepoint *iter = begin; iter < end; iter++) {
		tracepoint_entry *entry = get_tracepoint(iter->name);
		if (entry)
			set_tracepoint(entry, iter, !!entry->refcount);
		else
			disable_tracepoint(iter);
	}
	mutex_unlock(&tracepoints_mutex);
}

int tracepoint_probe_register(const char *name, void *probe)
{
	return change_probe(tracepoint_add_probe, name, probe, true);
}
EXPORT_SYMBOL(tracepoint_probe_register);

int tracepoint_probe_unregister(const char *name, void *probe)
{
	return change_probe(tracepoint_remove_probe, name, probe, true);
}
EXPORT_SYMBOL(tracepoint_probe_unregister);

int tracepoint_probe_register_noupdate(const char *name, void *probe)
{
	return change_probe(tracepoint_add_probe, name, probe, false);
}
EXPORT_SYMBOL(tracepoint_probe_register_noupdate);

int tracepoint_probe_unregister_noupdate(const char *name, void *probe)
{
	return change_probe(tracepoint_remove_probe, name, probe, false);
}
EXPORT_SYMBOL(tracepoint_probe_unregister_noupdate);

void tracepoint_probe_update_all(void)
{
	LIST_HEAD(release_probes_list);
	mutex_lock(&tracepoints_mutex);
	if (!need_update) {
		mutex_unlock(&tracepoints_mutex);
		return;
	}
	// The queue is moved to a private list under the mutex, so arrays queued from now on wait for
	// the next call. These may be freed only after the update below, as sites still point to them
	// until then.
	list_splice_init(&old_probes, &release_probes_list);
	need_update = 0;
	mutex_unlock(&tracepoints_mutex);

	tracepoint_update_probes();
	while (!list_empty(&release_probes_list)) {
		list_head *l = release_probes_list.next;
		// Unlinking must come first: the callback head overwrites the list link in the union.
		list_del(l);
		call_rcu_sched(&container_of(l, tp_probes, u.list)->u.rcu, rcu_free_old_probes);
	}
}
EXPORT_SYMBOL(tracepoint_probe_update_all);

// A null position moves to the start of a non-empty range. Otherwise the result tells whether the
// position lies inside, so stepping onto end returns 0 and the caller goes on to the next range.
int tracepoint_get_iter_range(tracepoint **tp, tracepoint *begin, tracepoint *end)
{
	if (!*tp && begin != end) {
		*tp = begin;
		return 1;
	}
	if (*tp >= begin && *tp < end)
		return 1;
	return 0;
}
EXPORT_SYMBOL(tracepoint_get_iter_range);

void tracepoint_iter_reset(tracepoint_iter *iter)
{
	iter->module = nullptr;
	iter->tracepoint = nullptr;
}
EXPORT_SYMBOL(tracepoint_iter_reset);

static void tracepoint_get_iter(tracepoint_iter *iter)
{
	// The image first, then the modules.
	if (!iter->module) {
		if (tracepoint_get_iter_range(&iter->tracepoint, __start___tracepoints, __stop___tracepoints))
			return;
	}
	// After the last module the iterator is reset, so a null tracepoint marks the end of the walk.
	if (!module_get_iter_tracepoints(iter))
		tracepoint_iter_reset(iter);
}

void tracepoint_iter_start(tracepoint_iter *iter) { tracepoint_get_iter(iter); }
EXPORT_SYMBOL(tracepoint_iter_start);

void tracepoint_iter_next(tracepoint_iter *iter)
{
	// Steps blindly; the lookup that follows checks whether the new position is still within its
	// range.
	iter->tracepoint++;
	tracepoint_get_iter(iter);
}
EXPORT_SYMBOL(tracepoint_iter_next);

void tracepoint_iter_stop(tracepoint_iter *) {}
EXPORT_SYMBOL(tracepoint_iter_stop);

int tracepoint_module_notify(notifier_block *, unsigned long val, void *data)
{
	module *mod = static_cast<module *>(data);
	switch (val) {
	case MODULE_STATE_COMING:
	case MODULE_STATE_GOING:
		// A coming module's tracepoints pick up probes that were registered by name before it was
		// loaded.
		tracepoint_update_probe_range(mod->tracepoints, mod->tracepoints + mod->num_tracepoints);
		break;
	}
	return 0;
}

int init_tracepoints(void) { return register_module_notifier(&tracepoint_module_nb); }
device_initcall(init_tracepoints);

void syscall_regfunc(void)
{
	// The threads are marked only when the first user arrives; later users just raise the count.
	if (!sys_tracepoint_refcount) {
		unsigned long flags;
		read_lock_irqsave(&tasklist_lock, flags);
		for_each_thread_all([](task_struct *t) {
			// Kernel threads never make system calls.
			if (t->mm)
				set_bit(THR_SYSCALL_TRACEPOINT, &task_thread_info(t)->flags);
		});
		read_unlock_irqrestore(&tasklist_lock, flags);
	}
	sys_tracepoint_refcount++;
}

void syscall_unregfunc(void)
{
	sys_tracepoint_refcount--;
	if (!sys_tracepoint_refcount) {
		unsigned long flags;
		read_lock_irqsave(&tasklist_lock, flags);
		for_each_thread_all([](task_struct *t) {
			// There is no test for kernel threads here, since clearing a bit that is not set
			// changes nothing.
			clear_bit(THR_SYSCALL_TRACEPOINT, &task_thread_info(t)->flags);
		});
		read_unlock_irqrestore(&tasklist_lock, flags);
	}
}

}  // extern "C"
