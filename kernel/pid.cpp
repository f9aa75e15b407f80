// Process identifiers: the number bitmap of each pid namespace, the global hash from
// (number, namespace) to pid, attaching tasks to pids, and the lookups and conversions.
#include <asm/page_types.h>
#include <quorv/beancounter.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

extern "C" {
int pid_max = PID_MAX_DEFAULT;
int pid_max_min = RESERVED_PIDS + 1;
int pid_max_max = PID_MAX_LIMIT;
hlist_head *pid_hash;
unsigned int pidhash_shift = 4;
}

namespace {
// Guards the installation of bitmap pages and every change of pid_hash.
DEFINE_SPINLOCK(pidmap_lock);

// Marks an unlinked hash node so that a use after unlinking faults.
hlist_node **const pid_poison = reinterpret_cast<hlist_node **>(0x00200200UL);

unsigned pid_hashfn(int nr, const pid_namespace *ns)
{
	u32 v = (u32)nr + (u32)(unsigned long)ns;
	return (u32)(v * 0x9e370001u) >> (32 - pidhash_shift);
}

void hlist_add_head_published(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	n->pprev = &h->first;
	if (first)
		first->pprev = &n->next;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
}

// Unlinks a node that lock-free readers may still stand on: its next link stays valid.
void hlist_del_poisoned(hlist_node *n)
{
	__hlist_del(n);
	n->pprev = pid_poison;
}

void atomic_inc_nr_free(pidmap *map) { __atomic_add_fetch(&map->nr_free.counter, 1, __ATOMIC_SEQ_CST); }
void atomic_dec_nr_free(pidmap *map) { __atomic_sub_fetch(&map->nr_free.counter, 1, __ATOMIC_SEQ_CST); }

unsigned long pid_objuse(const pid_namespace *ns) { return (unsigned long)kmem_cache_objuse(ns->pid_cachep); }

// Charges a record of ns's cache to the current task's beancounter and stores that beancounter
// in the record with a reference; nothing to charge before the beancounters exist.
int pid_charge(struct pid *pid, pid_namespace *ns)
{
	user_beancounter *ub = current->exec_ub;
	pid->ub = nullptr;
	if (!ub)
		return 0;
	unsigned long flags;
	local_irq_save(flags);
	int err = ub_kmemsize_charge(ub, pid_objuse(ns), UB_HARD);
	local_irq_restore(flags);
	if (err)
		return -ENOMEM;
	pid->ub = get_beancounter(ub);
	return 0;
}

void pid_uncharge(struct pid *pid)
{
	user_beancounter *ub = pid->ub;
	if (!ub)
		return;
	unsigned long flags;
	local_irq_save(flags);
	ub_kmemsize_uncharge(ub, pid_objuse(pid->numbers[pid->level].ns));
	local_irq_restore(flags);
	pid->ub = nullptr;
	put_beancounter(ub);
}

// Installs a zeroed bitmap page if the map has none; false when no page could be had.
bool pidmap_ensure_page(pidmap *map)
{
	if (__atomic_load_n(&map->page, __ATOMIC_ACQUIRE))
		return true;
	void *page = kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (page)
		memset(page, 0, PAGE_SIZE);
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	if (!map->page) {
		__atomic_store_n(&map->page, page, __ATOMIC_RELEASE);
		page = nullptr;
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);
	kfree(page);
	return map->page != nullptr;
}

int mk_pid(pid_namespace *ns, pidmap *map, int off)
{
	return (int)(map - ns->pidmap) * BITS_PER_PAGE + off;
}

int find_next_offset(pidmap *map, int off)
{
	return (int)find_next_zero_bit((const unsigned long *)map->page, BITS_PER_PAGE, off);
}

pid *pid_of_upid(upid *pnr, unsigned level)
{
	return reinterpret_cast<struct pid *>(reinterpret_cast<char *>(pnr - level) - offsetof(struct pid, numbers));
}

task_struct *task_of_link(hlist_node *node, enum pid_type type)
{
	size_t off = offsetof(task_struct, pids) + type * sizeof(pid_link) + offsetof(pid_link, node);
	return reinterpret_cast<task_struct *>(reinterpret_cast<char *>(node) - off);
}

void delayed_put_pid(rcu_head *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

pid_namespace *current_pid_ns(void) { return task_active_pid_ns(current); }
}

extern "C" {
int alloc_pidmap(pid_namespace *pid_ns)
{
	int last = pid_ns->last_pid;
	int pid = last + 1;
	if (pid >= pid_max)
		pid = RESERVED_PIDS;
	int offset = pid & BITS_PER_PAGE_MASK;
	pidmap *map = &pid_ns->pidmap[pid / BITS_PER_PAGE];
	int max_scan = (pid_max + BITS_PER_PAGE - 1) / BITS_PER_PAGE - !offset;
	for (int i = 0; i <= max_scan; ++i) {
		if (!pidmap_ensure_page(map))
			break;
		if (__atomic_load_n(&map->nr_free.counter, __ATOMIC_RELAXED)) {
			do {
				if (!test_and_set_bit(offset, (unsigned long *)map->page)) {
					atomic_dec_nr_free(map);
					pid_ns->last_pid = pid;
					return pid;
				}
				offset = find_next_offset(map, offset);
				pid = mk_pid(pid_ns, map, offset);
				// On the last pass stop below the old last_pid (unless it began a page).
			} while (offset < BITS_PER_PAGE && pid < pid_max &&
				 (i != max_scan || pid < last || !((last + 1) & BITS_PER_PAGE_MASK)));
		}
		if (map < &pid_ns->pidmap[(pid_max - 1) / BITS_PER_PAGE]) {
			++map;
			offset = 0;
		} else {
			map = &pid_ns->pidmap[0];
			offset = RESERVED_PIDS;
			if (last == offset)
				break;
		}
		pid = mk_pid(pid_ns, map, offset);
	}
	return -1;
}

int set_pidmap(pid_namespace *pid_ns, int nr)
{
	if (nr <= 0 || nr >= pid_max)
		return -EINVAL;
	pidmap *map = &pid_ns->pidmap[nr / BITS_PER_PAGE];
	if (!pidmap_ensure_page(map))
		return -ENOMEM;
	if (test_and_set_bit(nr & BITS_PER_PAGE_MASK, (unsigned long *)map->page))
		return -EBUSY;
	atomic_dec_nr_free(map);
	return nr;
}

void free_pidmap(upid *upid)
{
	int nr = upid->nr;
	pidmap *map = upid->ns->pidmap + nr / BITS_PER_PAGE;
	clear_bit(nr & BITS_PER_PAGE_MASK, (unsigned long *)map->page);
	atomic_inc_nr_free(map);
}

int next_pidmap(pid_namespace *pid_ns, int last)
{
	if (last < -1)
		last = -1;
	if (last + 1 >= PID_MAX_LIMIT)
		return -1;
	int offset = (last + 1) & BITS_PER_PAGE_MASK;
	pidmap *map = &pid_ns->pidmap[(last + 1) / BITS_PER_PAGE];
	for (; map < &pid_ns->pidmap[PIDMAP_ENTRIES]; map++, offset = 0) {
		void *page = __atomic_load_n(&map->page, __ATOMIC_ACQUIRE);
		if (!page)
			continue;
		offset = (int)find_next_bit((const unsigned long *)page, BITS_PER_PAGE, offset);
		if (offset < BITS_PER_PAGE)
			return mk_pid(pid_ns, map, offset);
	}
	return -1;
}

void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	pid_namespace *ns = pid->numbers[pid->level].ns;
	if (__atomic_load_n(&pid->count.counter, __ATOMIC_ACQUIRE) == 1 ||
	    __atomic_sub_fetch(&pid->count.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		kmem_cache_free(ns->pid_cachep, pid);
		put_pid_ns(ns);
	}
}

void free_pid(struct pid *pid)
{
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	for (unsigned i = 0; i <= pid->level; i++) {
		hlist_node *n = &pid->numbers[i].pid_chain;
		if (!hlist_unhashed(n))
			hlist_del_poisoned(n);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);
	pid_uncharge(pid);
	for (unsigned i = 0; i <= pid->level; i++)
		free_pidmap(pid->numbers + i);
	call_rcu(&pid->rcu, delayed_put_pid);
}

struct pid *alloc_pid(pid_namespace *ns, int vpid)
{
	struct pid *pid = static_cast<struct pid *>(kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL));
	if (!pid)
		return nullptr;
	int i;
	pid_namespace *tmp = ns;
	for (i = (int)ns->level; i >= 0; i--) {
		int nr = (vpid && i == (int)ns->level) ? set_pidmap(tmp, vpid) : alloc_pidmap(tmp);
		if (nr < 0)
			goto out_free;
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}
	get_pid_ns(ns);
	pid->count.counter = 1;
	pid->level = ns->level;
	for (auto &head : pid->tasks)
		head.first = nullptr;
	if (pid_charge(pid, ns)) {
		put_pid_ns(ns);
		goto out_free;
	}

	{
		unsigned long flags;
		spin_lock_irqsave(&pidmap_lock, flags);
		for (i = (int)ns->level; i >= 0; i--) {
			upid *u = &pid->numbers[i];
			hlist_add_head_published(&u->pid_chain, &pid_hash[pid_hashfn(u->nr, u->ns)]);
			if (u->ns->flags & PID_NS_HIDDEN) {
				// Ancestors cannot find a pid of a hidden namespace by number.
				for (int j = i - 1; j >= 0; j--)
					INIT_HLIST_NODE(&pid->numbers[j].pid_chain);
				break;
			}
		}
		spin_unlock_irqrestore(&pidmap_lock, flags);
	}
	return pid;

out_free:
	while (++i <= (int)ns->level)
		free_pidmap(pid->numbers + i);
	kmem_cache_free(ns->pid_cachep, pid);
	return nullptr;
}

struct pid *find_pid_ns(int nr, pid_namespace *ns)
{
	if (!ns || !pid_hash)
		return nullptr;
	hlist_node *n = rcu_dereference(pid_hash[pid_hashfn(nr, ns)].first);
	for (; n; n = rcu_dereference(n->next)) {
		upid *pnr = container_of(n, upid, pid_chain);
		if (pnr->nr == nr && pnr->ns == ns)
			return pid_of_upid(pnr, ns->level);
	}
	return nullptr;
}

struct pid *find_vpid(int nr) { return find_pid_ns(nr, current_pid_ns()); }

struct pid *find_get_pid(pid_t nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

void attach_pid(task_struct *task, enum pid_type type, struct pid *pid)
{
	pid_link *link = &task->pids[type];
	link->pid = pid;
	hlist_add_head_published(&link->node, &pid->tasks[type]);
}

namespace {
void __change_pid(task_struct *task, enum pid_type type, struct pid *new_pid)
{
	pid_link *link = &task->pids[type];
	struct pid *pid = link->pid;
	hlist_del_poisoned(&link->node);
	link->pid = new_pid;
	for (auto &head : pid->tasks)
		if (!hlist_empty(&head))
			return;
	free_pid(pid);
}
}

void detach_pid(task_struct *task, enum pid_type type) { __change_pid(task, type, nullptr); }

void change_pid(task_struct *task, enum pid_type type, struct pid *pid)
{
	__change_pid(task, type, pid);
	attach_pid(task, type, pid);
}

void transfer_pid(task_struct *old_task, task_struct *new_task, enum pid_type type)
{
	hlist_node *old_node = &old_task->pids[type].node, *new_node = &new_task->pids[type].node;
	new_task->pids[type].pid = old_task->pids[type].pid;
	new_node->next = old_node->next;
	new_node->pprev = old_node->pprev;
	if (new_node->next)
		new_node->next->pprev = &new_node->next;
	__atomic_store_n(new_node->pprev, new_node, __ATOMIC_RELEASE);
	old_node->pprev = pid_poison;
}

task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid)
		return nullptr;
	hlist_node *first = rcu_dereference(pid->tasks[type].first);
	return first ? task_of_link(first, type) : nullptr;
}

task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	task_struct *result = pid_task(pid, type);
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

struct pid *get_task_pid(task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	if (type != PIDTYPE_PID)
		task = task->group_leader;
	struct pid *pid = get_pid(task->pids[type].pid);
	rcu_read_unlock();
	return pid;
}

task_struct *find_task_by_pid_ns(pid_t nr, pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

task_struct *find_task_by_vpid(pid_t vnr) { return find_task_by_pid_ns(vnr, current_pid_ns()); }

pid_t pid_nr_ns(struct pid *pid, pid_namespace *ns)
{
	if (pid && ns && ns->level <= pid->level) {
		upid *u = &pid->numbers[ns->level];
		if (u->ns == ns)
			return u->nr;
	}
	return 0;
}

pid_t pid_vnr(struct pid *pid) { return pid_nr_ns(pid, current_pid_ns()); }

pid_t __task_pid_nr_ns(task_struct *task, enum pid_type type, pid_namespace *ns)
{
	pid_t nr = 0;
	rcu_read_lock();
	if (!ns)
		ns = current_pid_ns();
	if (task->pids[PIDTYPE_PID].pid) {
		if (type != PIDTYPE_PID)
			task = task->group_leader;
		nr = pid_nr_ns(task->pids[type].pid, ns);
	}
	rcu_read_unlock();
	return nr;
}

pid_t task_tgid_nr_ns(task_struct *tsk, pid_namespace *ns)
{
	if (!ns)
		ns = current_pid_ns();
	return pid_nr_ns(task_tgid(tsk), ns);
}

pid_namespace *task_active_pid_ns(task_struct *tsk) { return ns_of_pid(task_pid(tsk)); }

struct pid *find_ge_pid(int nr, pid_namespace *ns)
{
	struct pid *pid;
	do {
		pid = find_pid_ns(nr, ns);
		if (pid)
			break;
		nr = next_pidmap(ns, nr);
	} while (nr > 0);
	return pid;
}

int is_container_init(task_struct *tsk)
{
	rcu_read_lock();
	struct pid *pid = task_pid(tsk);
	int ret = pid && pid->numbers[pid->level].nr == 1;
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(is_container_init);

pid_t pid_to_vpid(pid_t nr)
{
	struct pid *pid = find_pid_ns(nr, &init_pid_ns);
	return pid ? pid->numbers[pid->level].nr : -1;
}
EXPORT_SYMBOL(pid_to_vpid);

namespace {
void hlist_replace_published(hlist_node *old, hlist_node *n)
{
	n->next = old->next;
	n->pprev = old->pprev;
	if (n->next)
		n->next->pprev = &n->next;
	__atomic_store_n(n->pprev, n, __ATOMIC_RELEASE);
	old->pprev = pid_poison;
}

// Moves the task's link of one type to pid, a record one level deeper that carries the same
// numbers above its innermost level. Caller holds tasklist_lock and pidmap_lock.
void reattach_pid(task_struct *tsk, enum pid_type type, struct pid *pid)
{
	struct pid *old = tsk->pids[type].pid;
	// Only group leaders are linked to their group and session.
	if (!old || hlist_unhashed(&tsk->pids[type].node) || tsk->pids[type].node.pprev == pid_poison) {
		BUG_ON(type == PIDTYPE_PID);
		return;
	}
	hlist_del_poisoned(&tsk->pids[type].node);
	attach_pid(tsk, type, pid);
	if (old == pid)
		return;
	if (type == PIDTYPE_PID) {
		for (auto &head : old->tasks)
			BUG_ON(!hlist_empty(&head));
		// The new record takes over the numbers, and their hash entries, above its own level.
		for (unsigned i = 0; i < pid->level; i++) {
			if (hlist_unhashed(&old->numbers[i].pid_chain))
				INIT_HLIST_NODE(&pid->numbers[i].pid_chain);
			else
				hlist_replace_published(&old->numbers[i].pid_chain, &pid->numbers[i].pid_chain);
		}
		upid *u = &pid->numbers[pid->level];
		hlist_add_head_published(&u->pid_chain, &pid_hash[pid_hashfn(u->nr, u->ns)]);
		call_rcu(&old->rcu, delayed_put_pid);
		return;
	}
	for (auto &head : old->tasks)
		if (!hlist_empty(&head))
			return;
	// A group record left without members is another task's old pid: its numbers and its
	// charge go with it.
	for (unsigned i = 0; i <= old->level; i++) {
		hlist_node *n = &old->numbers[i].pid_chain;
		if (!hlist_unhashed(n))
			hlist_del_poisoned(n);
	}
	pid_uncharge(old);
	for (unsigned i = 0; i <= old->level; i++)
		free_pidmap(old->numbers + i);
	call_rcu(&old->rcu, delayed_put_pid);
}
}

namespace {
// Moves a record's kernel-memory charge from one object size to another.
int pid_recharge(user_beancounter *ub, unsigned long from, unsigned long to)
{
	unsigned long flags;
	int err = 0;
	local_irq_save(flags);
	if (to <= from)
		ub_kmemsize_uncharge(ub, from - to);
	else
		err = ub_kmemsize_charge(ub, to - from, UB_HARD) ? -ENOMEM : 0;
	local_irq_restore(flags);
	return err;
}
}

int __pid_ns_attach_task(pid_namespace *ns, task_struct *tsk, pid_t nr)
{
	struct pid *old = task_pid(tsk);
	BUG_ON(!old || old->level + 1 != ns->level);
	struct pid *pid = static_cast<struct pid *>(kmem_cache_alloc(ns->pid_cachep, GFP_KERNEL));
	if (!pid)
		return -ENOMEM;
	int vnr = nr ? set_pidmap(ns, nr) : alloc_pidmap(ns);
	if (vnr < 0) {
		kmem_cache_free(ns->pid_cachep, pid);
		return -ENOMEM;
	}
	memcpy(pid, old, sizeof(struct pid) + old->level * sizeof(upid));
	get_pid_ns(ns);
	pid->level++;
	BUG_ON(pid->level != ns->level);
	pid->numbers[pid->level].nr = vnr;
	pid->numbers[pid->level].ns = ns;
	INIT_HLIST_NODE(&pid->numbers[pid->level].pid_chain);
	pid->count.counter = 1;
	for (auto &head : pid->tasks)
		head.first = nullptr;
	// The new record carries the old one's charge and reference: charge only the growth.
	if (pid->ub && pid_recharge(pid->ub, pid_objuse(old->numbers[old->level].ns), pid_objuse(ns))) {
		put_pid_ns(ns);
		free_pidmap(&pid->numbers[pid->level]);
		kmem_cache_free(ns->pid_cachep, pid);
		return -ENOMEM;
	}

	write_lock_irq(&tasklist_lock);
	spin_lock(&pidmap_lock);
	reattach_pid(tsk, PIDTYPE_SID, pid);
	reattach_pid(tsk, PIDTYPE_PGID, pid);
	if (tsk->signal)
		tsk->signal->leader_pid = pid;
	if (current->signal)
		current->signal->tty_old_pgrp = nullptr;
	reattach_pid(tsk, PIDTYPE_PID, pid);
	spin_unlock(&pidmap_lock);
	write_unlock_irq(&tasklist_lock);
	return 0;
}

int pid_ns_attach_task(pid_namespace *ns, task_struct *tsk) { return __pid_ns_attach_task(ns, tsk, 0); }
EXPORT_SYMBOL(pid_ns_attach_task);

int pid_ns_attach_init(pid_namespace *ns, task_struct *tsk)
{
	int err = __pid_ns_attach_task(ns, tsk, 1);
	if (!err)
		ns->child_reaper = tsk;
	return err;
}
EXPORT_SYMBOL(pid_ns_attach_init);

void pidmap_init(void)
{
	pidmap *map = &init_pid_ns.pidmap[0];
	if (!pidmap_ensure_page(map))
		panic("pidmap_init: no memory for the pid bitmap");
	// Number 0 belongs to the idle tasks.
	if (!test_and_set_bit(0, (unsigned long *)map->page))
		atomic_dec_nr_free(map);
	init_pid_ns.pid_cachep = create_pid_cachep(1);
	if (!init_pid_ns.pid_cachep)
		panic("pidmap_init: cannot create the pid cache");
}
}
