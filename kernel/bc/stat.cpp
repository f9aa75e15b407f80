// Statistics periods and the ubstat call: ubstatd closes a period when ubs_timer fires, copies
// every beancounter's parameters into its snapshot and signals the tasks that asked to be
// told; ubstat reads the snapshots and takes those requests.
#include <quorv/beancounter.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

// The records are arrays of 32-bit words.
static_assert(sizeof(unsigned long) == 4);

namespace {
task_struct *ubstatd_task;

// The record of a read function: {start, end} and the per-resource words; its length.
long ubstat_fill(int func, const user_beancounter *ub, unsigned long *rec)
{
	rec[0] = ubs_start_time;
	rec[1] = ubs_end_time;
	unsigned long *p = rec + 2;
	switch (UBSTAT_CMD(func)) {
	case UBSTAT_READ_ONE: {
		int r = UBSTAT_PARMID(func);
		if (r >= UB_RESOURCES)
			return -EINVAL;
		*p++ = ub->ub_store[r].maxheld;
		*p++ = ub->ub_store[r].failcnt;
		break;
	}
	case UBSTAT_READ_ALL:
		for (const ubparm &s : ub->ub_store) {
			*p++ = s.maxheld;
			*p++ = s.failcnt;
		}
		break;
	case UBSTAT_READ_FULL:
		for (const ubparm &s : ub->ub_store) {
			*p++ = s.barrier;
			*p++ = s.limit;
			*p++ = s.held;
			*p++ = s.maxheld;
			*p++ = s.minheld;
			*p++ = s.failcnt;
			*p++ = 0;
			*p++ = 0;
		}
		break;
	default:
		return -EINVAL;
	}
	return (p - rec) * (long)sizeof(*p);
}

unsigned long ubstat_len(long len, long size) { return size <= 0 ? 0 : (unsigned long)min(len, size); }

long do_ubstat(int func, const user_beancounter *ub, void __user *buf, long size)
{
	auto *rec = (unsigned long *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!rec)
		return -ENOMEM;
	spin_lock(&ubs_notify_lock);
	long len = ubstat_fill(func, ub, rec);
	spin_unlock(&ubs_notify_lock);
	if (len >= 0) {
		len = (long)ubstat_len(len, size);
		if (copy_to_user(buf, rec, len))
			len = -EFAULT;
	}
	kfree(rec);
	return len;
}

long ubstat_gettime(void __user *buf, long size)
{
	unsigned long t[3];
	spin_lock(&ubs_notify_lock);
	t[0] = ubs_start_time;
	t[1] = ubs_end_time;
	t[2] = ubs_start_time + (jiffies - ubs_start_time * HZ) / HZ;
	spin_unlock(&ubs_notify_lock);
	unsigned long len = ubstat_len(sizeof(t), size);
	if (copy_to_user(buf, t, len))
		return -EFAULT;
	return (long)len;
}

// The ids of the top-level beancounters, a page at a time: the lock is dropped for each copy,
// and a reference keeps the last beancounter listed on the list to go on from.
long ubstat_get_list(void __user *buf, long size)
{
	auto *page = (unsigned long *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	const unsigned long per_page = PAGE_SIZE / sizeof(*page);
	char __user *out = (char __user *)buf;
	long retval = 0;
	user_beancounter *prev = nullptr;
	unsigned long n = 0;
	unsigned long flags;
	spin_lock_irqsave(&ub_hash_lock, flags);
	for (list_head *pos = ub_list_head.next; pos != &ub_list_head; pos = pos->next) {
		user_beancounter *ub = list_entry(pos, user_beancounter, ub_list);
		if (ub->parent)
			continue;
		page[n++] = ub->ub_uid;
		if (n < per_page)
			continue;
		get_beancounter(ub);
		spin_unlock_irqrestore(&ub_hash_lock, flags);
		if (prev)
			put_beancounter(prev);
		prev = ub;
		unsigned long len = ubstat_len(PAGE_SIZE, size);
		if (copy_to_user(out, page, len)) {
			retval = -EFAULT;
			goto out;
		}
		retval += (long)len;
		if (len < PAGE_SIZE)
			goto out;
		out += len;
		size -= (long)len;
		n = 0;
		spin_lock_irqsave(&ub_hash_lock, flags);
	}
	spin_unlock_irqrestore(&ub_hash_lock, flags);
	{
		unsigned long len = ubstat_len((long)(n * sizeof(*page)) & ~3L, size);
		if (len && copy_to_user(out, page, len))
			retval = -EFAULT;
		else
			retval += (long)len;
	}
out:
	if (prev)
		put_beancounter(prev);
	kfree(page);
	return retval;
}

ub_stat_notify *ubstat_find_notify(task_struct *task)
{
	for (ub_stat_notify *n : list_entries(&ubs_notify_list, &ub_stat_notify::list))
		if (n->task == task)
			return n;
	return nullptr;
}

// A request to be signalled when the running period closes; it may only shorten the period.
long ubstat_handle_notifrq(const void __user *req)
{
	struct {
		s32 interval;
		s32 signum;
	} rq;
	if (copy_from_user(&rq, req, sizeof(rq)))
		return -EFAULT;
	auto *fresh = (ub_stat_notify *)kmalloc(sizeof(ub_stat_notify), GFP_KERNEL);
	if (!fresh)
		return -ENOMEM;

	spin_lock(&ubs_notify_lock);
	ub_stat_notify *n = ubstat_find_notify(current);
	if (n) {
		kfree(fresh);
		fresh = nullptr;
	} else {
		n = fresh;
		INIT_LIST_HEAD(&n->list);
		n->task = nullptr;
	}
	if (rq.interval <= 0) {
		spin_unlock(&ubs_notify_lock);
		kfree(fresh);
		return -EINVAL;
	}
	long interval = min((long)rq.interval, UBS_MAX_INTERVAL);
	if (interval < ubs_min_interval) {
		ubs_min_interval = interval;
		long left = (long)(ubs_timer.expires + HZ - 1 - jiffies) / HZ;
		if (left > interval)
			mod_timer(&ubs_timer, ubs_timer.expires - (unsigned long)(left - interval) * HZ);
	}
	task_struct *old_task = n->task;
	list_del_init(&n->list);
	ub_stat_notify *drop = nullptr;
	if (rq.signum) {
		get_task_struct(current);
		n->task = current;
		n->signum = rq.signum;
		list_add(&n->list, &ubs_notify_list);
	} else {
		drop = n;
	}
	spin_unlock(&ubs_notify_lock);
	if (old_task)
		put_task_struct(old_task);
	kfree(drop);
	return 0;
}

void ubstatd_wakeup(unsigned long)
{
	if (ubstatd_task)
		wake_up_process(ubstatd_task);
}

int ubstatd(void *)
{
	// Suspend stops the thread between periods; the freezer's wake-up must not spin it.
	set_freezable();
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (time_before(jiffies, ubs_timer.expires) && !freezing(current))
			schedule();
		__set_current_state(TASK_RUNNING);
		try_to_freeze();
		if (!time_before(jiffies, ubs_timer.expires))
			ubstat_close_period();
	}
	return 0;
}

int ubstatd_init(void)
{
	setup_timer(&ubs_timer, ubstatd_wakeup, 0);
	ubs_timer.expires = (unsigned long)UBS_MAX_INTERVAL * HZ;
	task_struct *t = kthread_run(ubstatd, nullptr, "ubstatd");
	if (IS_ERR(t)) {
		printk(KERN_ERR "Can't start ubstatd\n");
		return (int)PTR_ERR(t);
	}
	ubstatd_task = t;
	return 0;
}
}  // namespace

__initcall(ubstatd_init);

extern "C" {
DEFINE_SPINLOCK(ubs_notify_lock);
LIST_HEAD(ubs_notify_list);
unsigned long ubs_start_time, ubs_end_time;
long ubs_min_interval = UBS_MAX_INTERVAL;
timer_list ubs_timer;

void ubstat_close_period(void)
{
	LIST_HEAD(notified);
	spin_lock(&ubs_notify_lock);
	ubs_start_time = ubs_end_time;
	ubs_end_time += (ubs_timer.expires - ubs_start_time * HZ) / HZ;
	mod_timer(&ubs_timer, ubs_timer.expires + (unsigned long)ubs_min_interval * HZ);
	ubs_min_interval = UBS_MAX_INTERVAL;

	local_irq_disable();
	for (user_beancounter *ub : list_entries(&ub_list_head, &user_beancounter::ub_list)) {
		spin_lock(&ub->ub_lock);
		for (int r = 0; r < UB_RESOURCES; r++) {
			ub->ub_store[r] = ub->ub_parms[r];
			ub->ub_parms[r].maxheld = ub->ub_parms[r].held;
			ub->ub_parms[r].minheld = ub->ub_parms[r].held;
		}
		spin_unlock(&ub->ub_lock);
	}
	local_irq_enable();

	read_lock(&tasklist_lock);
	while (!list_empty(&ubs_notify_list)) {
		ub_stat_notify *n = list_entry(ubs_notify_list.next, ub_stat_notify, list);
		if (n->task->sighand)
			send_sig(n->signum, n->task, 1);
		list_move(&n->list, &notified);
	}
	read_unlock(&tasklist_lock);
	spin_unlock(&ubs_notify_lock);

	while (!list_empty(&notified)) {
		ub_stat_notify *n = list_entry(notified.next, ub_stat_notify, list);
		list_del(&n->list);
		put_task_struct(n->task);
		kfree(n);
	}
}

long sys_ubstat(int func, unsigned long arg1, unsigned long arg2, void __user *buf, long size)
{
	if (!ve_is_super(get_exec_env()))
		return -EPERM;
	switch (UBSTAT_CMD(func)) {
	case UBSTAT_UBPARMNUM:
		return UB_RESOURCES;
	case UBSTAT_UBLIST:
		return ubstat_get_list(buf, size);
	}
	if (!capable(CAP_DAC_OVERRIDE) && !capable(CAP_DAC_READ_SEARCH))
		return -EPERM;

	long retval;
	if (UBSTAT_CMD(func) == UBSTAT_GETTIME) {
		retval = ubstat_gettime(buf, size);
	} else {
		uid_t id = (uid_t)arg1;
		user_beancounter *ub = current->exec_ub;
		if (ub && ub->ub_uid == id)
			get_beancounter(ub);
		else
			ub = get_beancounter_byuid(id, 0);
		if (!ub)
			return -ESRCH;
		retval = do_ubstat(func, ub, buf, size);
		put_beancounter(ub);
	}
	if (retval < 0)
		return retval;
	long err = ubstat_handle_notifrq((const void __user *)arg2);
	return err ? err : retval;
}
}
