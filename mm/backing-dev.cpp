// Backing devices: the default and no-op devices, registration, the forker thread that starts
// one flusher per device with dirty data, and the "sync_supers" thread.
#include <asm/page_types.h>
#include <quorv/backing-dev.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/freezer.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/timer.h>
#include <quorv/writeback.h>

#include <cstdarg>

namespace {

// Keeps track of backing devices and gives each one with dirty data a thread to write it. A device
// is initialised, then registered, which puts it on bdi_list. The forker thread, which also writes
// its own device's data, moves devices needing a flusher to bdi_pending_list and starts a thread
// for each; that thread puts its device back on bdi_list. The BDI_pending bit covers the time
// between, and unregistration waits for it to clear before stopping the threads. A separate timer
// wakes the thread that syncs super-blocks.
constexpr unsigned int task_flag_flusher = 0x1000;
constexpr unsigned int task_flag_swapwrite = 0x800000;

// The "bdi" class: one device per registered backing device, named by its registrant.
class_ *bdi_class;

ssize_t read_ahead_kb_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	unsigned long read_ahead_kb;
	if (strict_strtoul(buf, 10, &read_ahead_kb))
		return -EINVAL;
	// Rounds down to whole pages: with 4 KiB pages, writing 130 stores 32 pages, and reading the
	// attribute back gives 128.
	bdi->ra_pages = read_ahead_kb >> (PAGE_SHIFT - 10);
	return count;
}

ssize_t read_ahead_kb_show(device *dev, device_attribute *, char *buf)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)(bdi->ra_pages << (PAGE_SHIFT - 10)));
}

ssize_t min_ratio_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	unsigned long ratio;
	if (strict_strtoul(buf, 10, &ratio))
		return -EINVAL;
	// A refusal by the setter goes back to the writer as the error; otherwise the full count is
	// returned so that the write is not retried.
	int ret = bdi_set_min_ratio(bdi, ratio);
	return ret ? ret : (ssize_t)count;
}

ssize_t min_ratio_show(device *dev, device_attribute *, char *buf)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)bdi->min_ratio);
}

ssize_t max_ratio_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	unsigned long ratio;
	if (strict_strtoul(buf, 10, &ratio))
		return -EINVAL;
	int ret = bdi_set_max_ratio(bdi, ratio);
	return ret ? ret : (ssize_t)count;
}

ssize_t max_ratio_show(device *dev, device_attribute *, char *buf)
{
	auto *bdi = static_cast<backing_dev_info *>(dev_get_drvdata(dev));
	return snprintf(buf, PAGE_SIZE - 1, "%lld\n", (long long)bdi->max_ratio);
}

device_attribute bdi_dev_attrs[] = {
	__ATTR(read_ahead_kb, 0644, read_ahead_kb_show, read_ahead_kb_store),
	__ATTR(min_ratio, 0644, min_ratio_show, min_ratio_store),
	__ATTR(max_ratio, 0644, max_ratio_show, max_ratio_store),
	__ATTR_NULL,
};

task_struct *sync_supers_tsk;
timer_list sync_supers_timer;

// Wipes the whole structure, task pointer included, and empties the inode lists without looking at
// them, so anything still queued must be moved away first.
void bdi_wb_init(bdi_writeback *wb, backing_dev_info *bdi)
{
	*wb = {};
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
}

bool wb_has_dirty_io(const bdi_writeback *wb)
{
	return !list_empty(&wb->b_dirty) || !list_empty(&wb->b_io) || !list_empty(&wb->b_more_io);
}

// The periodic interval in jiffies, or 0 when periodic write-back is off.
unsigned long bdi_writeback_wait(void)
{
	// The interval is kept in hundredths of a second: 500 becomes 5000 ms before the conversion to
	// jiffies.
	return msecs_to_jiffies(dirty_writeback_interval * 10);
}

// Runs in the thread that will serve wb, because it changes current. Kernel threads are not
// freezable by default, so set_freezable is needed for try_to_freeze to have effect.
void bdi_task_init(backing_dev_info *bdi, bdi_writeback *wb)
{
	task_struct *tsk = current;

	spin_lock(&bdi->wb_lock);
	list_add_tail(&wb->list, &bdi->wb_list);
	spin_unlock(&bdi->wb_lock);

	tsk->flags |= task_flag_flusher | task_flag_swapwrite;
	set_freezable();
	set_user_nice(tsk, 0);
}

int bdi_start_fn(void *ptr)
{
	auto *wb = static_cast<bdi_writeback *>(ptr);
	backing_dev_info *bdi = wb->bdi;

	// The forker took the device off both lists before creating this thread, so its list node is
	// free to be linked again.
	spin_lock_bh(&bdi_lock);
	list_add_rcu(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);

	bdi_task_init(bdi, wb);

	// Unregistration may be waiting for the thread to exist.
	clear_bit(BDI_pending, &bdi->state);
	// The cleared bit must be visible before wake_up_bit looks for sleepers; otherwise a waiter
	// could see the old bit, go to sleep and miss the wake-up.
	smp_mb__after_clear_bit();
	wake_up_bit(&bdi->state, BDI_pending);

	int ret = bdi_writeback_task(wb);

	spin_lock(&bdi->wb_lock);
	list_del_init(&wb->list);
	spin_unlock(&bdi->wb_lock);

	// Work queued after the loop decided to leave is still owed to its callers.
	if (!list_empty(&bdi->work_list))
		wb_do_writeback(wb, 1);

	// A null task is what lets bdi_queue_pending pick the device again when it next has work, so
	// it is cleared after the last write-back.
	wb->task = nullptr;
	return ret;
}

// A device whose flusher cannot be started is written directly, a little at a time.
void bdi_flush_io(backing_dev_info *bdi)
{
	writeback_control wbc = {};
	wbc.bdi = bdi;
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.older_than_this = nullptr;
	wbc.range_cyclic = 1;
	// The limit is in pages: 1024 is 4 MiB with 4 KiB pages.
	wbc.nr_to_write = 1024;
	writeback_inodes_wbc(&wbc);
}

// A device taken off bdi_list waits out the readers still walking it before it joins the
// pending list; an RCU callback, so bottom halves are already off.
void bdi_add_to_pending(rcu_head *head)
{
	backing_dev_info *bdi = container_of(head, backing_dev_info, rcu_head);
	// list_del_rcu left the forward pointer in place for readers still on this entry; only now,
	// after the grace period, may the node be reused.
	INIT_LIST_HEAD(&bdi->bdi_list);
	spin_lock(&bdi_lock);
	list_add_tail(&bdi->bdi_list, &bdi_pending_list);
	spin_unlock(&bdi_lock);
	// The forker may have found the pending list empty and gone to sleep before this device was
	// added.
	wake_up_process(default_backing_dev_info.wb.task);
}

// Under bdi_lock: queues every registered device that has dirty data and no flusher.
void bdi_queue_pending(void)
{
	list_head *pos = bdi_list.next;
	while (pos != &bdi_list) {
		backing_dev_info *bdi = list_entry(pos, backing_dev_info, bdi_list);
		// The next entry is fetched first because this one may be taken off the list below.
		pos = pos->next;
		if (bdi->wb.task)
			continue;
		if (list_empty(&bdi->work_list) && !bdi_has_dirty_io(bdi))
			continue;
		if (!bdi_cap_writeback_dirty(bdi))
			continue;
		if (!test_bit(BDI_registered, &bdi->state)) {
			WARN_ON(1);
			printk("<3>bdi %p/%s is not registered!\n", bdi, bdi->name);
			continue;
		}
		// The bit stays set until the new flusher runs, so a device has one RCU callback in flight
		// at a time and its rcu_head is not queued twice.
		if (!test_and_set_bit(BDI_pending, &bdi->state)) {
			list_del_rcu(&bdi->bdi_list);
			call_rcu(&bdi->rcu_head, bdi_add_to_pending);
		}
	}
}

int bdi_forker_task(void *ptr)
{
	auto *me = static_cast<bdi_writeback *>(ptr);

	bdi_task_init(me->bdi, me);

	for (;;) {
		if (wb_has_dirty_io(me) || !list_empty(&me->bdi->work_list))
			wb_do_writeback(me, 0);

		spin_lock_bh(&bdi_lock);
		bdi_queue_pending();

		// Set before the list is tested: a wake-up from bdi_add_to_pending after the lock is
		// dropped makes the task runnable again, so the sleep below returns at once instead of
		// missing it.
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&bdi_pending_list)) {
			spin_unlock_bh(&bdi_lock);
			if (kthread_should_stop()) {
				__set_current_state(TASK_RUNNING);
				break;
			}
			// With periodic write-back off, sleep until work arrives rather than spin.
			unsigned long wait = bdi_writeback_wait();
			if (wait)
				schedule_timeout(wait);
			else
				schedule();
			try_to_freeze();
			continue;
		}
		// Creating a thread may sleep, which must not happen while still marked as waiting.
		__set_current_state(TASK_RUNNING);

		backing_dev_info *bdi = list_first_entry(&bdi_pending_list, backing_dev_info, bdi_list);
		list_del_init(&bdi->bdi_list);
		spin_unlock_bh(&bdi_lock);

		bdi_writeback *wb = &bdi->wb;
		task_struct *task = kthread_create_ve(&ve0, bdi_start_fn, wb, "flush-%s", dev_name(bdi->dev));
		if (IS_ERR(task)) {
			wb->task = nullptr;
			// Other devices get their turn first; this one is relieved directly.
			spin_lock_bh(&bdi_lock);
			// BDI_pending remains set, so bdi_queue_pending cannot queue the device a second time
			// and bdi_wb_shutdown keeps waiting until a later attempt succeeds.
			list_add_tail(&bdi->bdi_list, &bdi_pending_list);
			spin_unlock_bh(&bdi_lock);
			bdi_flush_io(bdi);
			continue;
		}
		// Stored before the thread is woken. A flusher that ran to its end first would clear the
		// pointer, and this store would then bring back a finished task.
		wb->task = task;
		wake_up_process(task);
	}
	return 0;
}

// Returns once no reader of bdi_list can still stand on the device.
void bdi_remove_from_list(backing_dev_info *bdi)
{
	spin_lock_bh(&bdi_lock);
	list_del_rcu(&bdi->bdi_list);
	spin_unlock_bh(&bdi_lock);
	// Sleeps until current readers are done, so it comes after the lock is released; the node is
	// reset only then.
	synchronize_sched();
	INIT_LIST_HEAD(&bdi->bdi_list);
}

// Returning 0 makes wait_on_bit test the bit again; a non-zero value would end the wait early.
int bdi_sched_wait(void *)
{
	schedule();
	return 0;
}

void bdi_wb_shutdown(backing_dev_info *bdi)
{
	if (!bdi_cap_writeback_dirty(bdi))
		return;

	// A flusher being started must be running before it can be stopped.
	wait_on_bit(&bdi->state, BDI_pending, bdi_sched_wait, TASK_UNINTERRUPTIBLE);
	// Once off the list, the device can no longer be found by the forker, so no new flusher is
	// started while the present ones are stopped.
	bdi_remove_from_list(bdi);

	// Each thread takes itself off wb_list as it ends.
	for (;;) {
		spin_lock(&bdi->wb_lock);
		if (list_empty(&bdi->wb_list)) {
			spin_unlock(&bdi->wb_lock);
			break;
		}
		bdi_writeback *wb = list_first_entry(&bdi->wb_list, bdi_writeback, list);
		task_struct *task = wb->task;
		// The lock must be dropped before kthread_stop, which waits for the thread to end, as the
		// thread needs wb_lock to take itself off the list.
		spin_unlock(&bdi->wb_lock);
		task->flags &= ~TASKF_FROZEN;
		kthread_stop(task);
	}
}

// Instances on a device that goes away forget it.
void bdi_prune_sb(backing_dev_info *bdi)
{
	spin_lock(&sb_lock);
	for (super_block *sb : list_entries(&super_blocks, &super_block::s_list)) {
		if (sb->s_bdi == bdi)
			sb->s_bdi = nullptr;
	}
	spin_unlock(&sb_lock);
}

// Rounding up to a full second lets this timer fire together with others and saves wake-ups.
unsigned long sync_supers_next(void)
{
	return round_jiffies_up(jiffies + bdi_writeback_wait());
}

// Timer callbacks cannot sleep, so the syncing is left to the thread; the timer re-arms itself
// here for the next round.
void sync_supers_timer_fn(unsigned long)
{
	wake_up_process(sync_supers_tsk);
	mod_timer(&sync_supers_timer, sync_supers_next());
}

int bdi_sync_supers(void *)
{
	set_user_nice(current, 0);
	for (;;) {
		// Marked as sleeping before the stop test, so a wake-up arriving between the test and
		// schedule is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			break;
		}
		schedule();
		// The super-block list does the locking.
		sync_supers();
	}
	return 0;
}

} // namespace

namespace {

// Inodes may have reached the default device's lists before start-up sets it up: keep them.
int default_bdi_init_record(void)
{
	backing_dev_info *bdi = &default_backing_dev_info;
	LIST_HEAD(dirty);
	LIST_HEAD(io);
	LIST_HEAD(more_io);
	spin_lock(&inode_lock);
	list_splice_init(&bdi->wb.b_dirty, &dirty);
	list_splice_init(&bdi->wb.b_io, &io);
	list_splice_init(&bdi->wb.b_more_io, &more_io);
	spin_unlock(&inode_lock);
	// bdi_init resets the three list heads, which would strand inodes still linked to them. The
	// lists are put back even if it fails.
	int err = bdi_init(bdi);
	spin_lock(&inode_lock);
	list_splice_init(&dirty, &bdi->wb.b_dirty);
	list_splice_init(&io, &bdi->wb.b_io);
	list_splice_init(&more_io, &bdi->wb.b_more_io);
	spin_unlock(&inode_lock);
	return err;
}

} // namespace

extern "C" {

// Its lists are usable before start-up initialises the rest.
backing_dev_info default_backing_dev_info = {
	.ra_pages = 32,
	.capabilities = BDI_CAP_MAP_COPY,
	.unplug_io_fn = default_unplug_io_fn,
	.name = "default",
	.wb = {
		.list = LIST_HEAD_INIT(default_backing_dev_info.wb.list),
		.bdi = &default_backing_dev_info,
		.b_dirty = LIST_HEAD_INIT(default_backing_dev_info.wb.b_dirty),
		.b_io = LIST_HEAD_INIT(default_backing_dev_info.wb.b_io),
		.b_more_io = LIST_HEAD_INIT(default_backing_dev_info.wb.b_more_io),
	},
	.wb_list = LIST_HEAD_INIT(default_backing_dev_info.wb_list),
	.wb_mask = 1,
	.wb_cnt = 1,
	.work_list = LIST_HEAD_INIT(default_backing_dev_info.work_list),
};

backing_dev_info noop_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "noop",
};

// Guards both lists below, which share one node per device, so a device is on at most one of them.
// Process context takes it with bottom halves off because bdi_add_to_pending takes it from an RCU
// callback, which could otherwise deadlock on the same CPU.
DEFINE_SPINLOCK(bdi_lock);
LIST_HEAD(bdi_list);
LIST_HEAD(bdi_pending_list);

void default_unplug_io_fn(backing_dev_info *, page *) {}

// Must run before bdi_register, which takes a null dev to mean not yet registered.
int bdi_init(backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = PROP_FRAC_BASE;
	spin_lock_init(&bdi->wb_lock);
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	INIT_LIST_HEAD(&bdi->work_list);
	bdi_wb_init(&bdi->wb, bdi);
	// One flusher per device.
	bdi->wb_mask = 1;
	bdi->wb_cnt = 1;

	int i, err = 0;
	for (i = 0; i < NR_BDI_STAT_ITEMS; i++) {
		err = percpu_counter_init(&bdi->bdi_stat[i], 0);
		if (err)
			goto err_counters;
	}
	bdi->dirty_exceeded = 0;
	err = prop_local_init_percpu(&bdi->completions);
	if (!err)
		return 0;

err_counters:
	// Undoes only the counters that were set up: a failure at index 2 destroys 1 and 0, while a
	// failure of the completions, with i at its end value, destroys them all.
	while (i--)
		percpu_counter_destroy(&bdi->bdi_stat[i]);
	return err;
}

int bdi_register(backing_dev_info *bdi, device *parent, const char *fmt, ...)
{
	// Registering twice is harmless: the second call reports success and keeps the first name.
	if (bdi->dev)
		return 0;

	va_list args;
	va_start(args, fmt);
	device *dev = device_create_vargs(bdi_class, parent, MKDEV(0, 0), bdi, fmt, args);
	va_end(args);
	if (IS_ERR(dev))
		return PTR_ERR(dev);

	spin_lock_bh(&bdi_lock);
	list_add_tail(&bdi->bdi_list, &bdi_list);
	spin_unlock_bh(&bdi_lock);
	bdi->dev = dev;

	if (bdi_cap_flush_forker(bdi)) {
		bdi_writeback *wb = &bdi->wb;
		task_struct *task = kthread_create_ve(&ve0, bdi_forker_task, wb, "bdi-%s", dev_name(dev));
		if (IS_ERR(task)) {
			wb->task = nullptr;
			bdi_remove_from_list(bdi);
			// Left half registered, a second attempt would claim success.
			bdi->dev = nullptr;
			device_unregister(dev);
			return -ENOMEM;
		}
		wb->task = task;
		wake_up_process(task);
	}

	bdi_debug_register(bdi, dev_name(dev));
	set_bit(BDI_registered, &bdi->state);
	return 0;
}

// Names the device by its numbers: major 8, minor 16 gives "8:16".
int bdi_register_dev(backing_dev_info *bdi, u32 dev)
{
	return bdi_register(bdi, nullptr, "%u:%u", MAJOR(dev), MINOR(dev));
}

void bdi_unregister(backing_dev_info *bdi)
{
	// A null dev makes a repeated call do nothing, which lets bdi_destroy call this whether or not
	// the device was unregistered earlier.
	if (!bdi->dev)
		return;
	bdi_prune_sb(bdi);
	if (!bdi_cap_flush_forker(bdi))
		bdi_wb_shutdown(bdi);
	clear_bit(BDI_registered, &bdi->state);
	bdi_debug_unregister(bdi);
	device_unregister(bdi->dev);
	bdi->dev = nullptr;
}

void bdi_destroy(backing_dev_info *bdi)
{
	// Dirty inodes go to the default device rather than being lost.
	if (bdi_has_dirty_io(bdi)) {
		bdi_writeback *dst = &default_backing_dev_info.wb;
		// One lock covers the lists of both devices, so the inodes move across in a single step.
		spin_lock(&inode_lock);
		list_splice_init(&bdi->wb.b_dirty, &dst->b_dirty);
		list_splice_init(&bdi->wb.b_io, &dst->b_io);
		list_splice_init(&bdi->wb.b_more_io, &dst->b_more_io);
		spin_unlock(&inode_lock);
	}
	bdi_unregister(bdi);
	for (int i = 0; i < NR_BDI_STAT_ITEMS; i++)
		percpu_counter_destroy(&bdi->bdi_stat[i]);
	prop_local_destroy_percpu(&bdi->completions);
}

int bdi_has_dirty_io(backing_dev_info *bdi) { return wb_has_dirty_io(&bdi->wb); }

int bdi_class_init(void)
{
	bdi_class = class_create(nullptr, "bdi");
	if (IS_ERR(bdi_class))
		return PTR_ERR(bdi_class);
	bdi_class->dev_attrs = bdi_dev_attrs;
	bdi_debug_init();
	return 0;
}

int default_bdi_init(void)
{
	sync_supers_tsk = kthread_create_ve(&ve0, bdi_sync_supers, nullptr, "sync_supers");
	BUG_ON(IS_ERR(sync_supers_tsk));
	// The thread must exist before the timer is armed, since the timer callback wakes it through
	// sync_supers_tsk.
	wake_up_process(sync_supers_tsk);

	setup_timer(&sync_supers_timer, sync_supers_timer_fn, 0);
	mod_timer(&sync_supers_timer, sync_supers_next());

	// The no-op device is initialised but not registered, so it gets no class device and no place
	// on bdi_list.
	int err = bdi_init(&noop_backing_dev_info);
	if (err)
		return err;
	err = default_bdi_init_record();
	if (!err)
		err = bdi_register(&default_backing_dev_info, nullptr, "default");
	return err;
}

}

// Postcore calls run before subsys calls, so the class exists by the time the default device is
// registered in it.
postcore_initcall(bdi_class_init);
subsys_initcall(default_bdi_init);
