// Self-checks of the write-back threads, run by the init thread once every initcall has run
// ("selftest=writeback"): the forker and "sync_supers" threads exist, a device with a dirty
// inode gets its own flusher that writes it, congestion waits end at the timeout or early when
// the state clears, and sync returns. Each check prints "writeback: NAME: ok" or
// "writeback: NAME: FAILED (what was seen)".
#include <quorv/backing-dev.h>
#include <quorv/delay.h>
#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/jiffies.h>
#include <quorv/kthread.h>
#include <quorv/mount.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/writeback.h>

namespace {

constexpr unsigned long STUCK_JIFFIES = 20 * HZ;

int checks, failures;
char detail[160];

__attribute__((format(printf, 1, 2))) void note(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(detail, sizeof(detail), fmt, args);
	va_end(args);
}

void report(const char *name, bool ok)
{
	checks++;
	if (ok) {
		printk(KERN_INFO "writeback: %s: ok\n", name);
		return;
	}
	failures++;
	printk(KERN_ERR "writeback: %s: FAILED (%s)\n", name, detail);
}

bool task_named(const char *name)
{
	bool found = false;
	read_lock(&tasklist_lock);
	for (task_struct *p : list_entries(&init_task.tasks, &task_struct::tasks)) {
		if (!strcmp(p->comm, name)) {
			found = true;
			break;
		}
	}
	read_unlock(&tasklist_lock);
	return found;
}

void check_threads(void)
{
	bool forker = task_named("bdi-default"), supers = task_named("sync_supers");
	note("bdi-default %s, sync_supers %s", forker ? "found" : "missing", supers ? "found" : "missing");
	report("bdi-default and sync_supers run", forker && supers);
}

backing_dev_info test_bdi;

// A dirty inode on a new device: the forker starts "flush-<device>", which writes it.
void check_flusher(void)
{
	test_bdi.name = "selftest";
	if (bdi_init(&test_bdi) || bdi_register(&test_bdi, nullptr, "wbtest")) {
		note("the device could not be set up");
		report("flusher thread writes a dirty inode", false);
		return;
	}
	super_block *sb = current->fs->root.mnt->mnt_sb;
	inode *inode = new_inode(sb);
	if (!inode) {
		note("no inode");
		report("flusher thread writes a dirty inode", false);
		bdi_destroy(&test_bdi);
		return;
	}
	inode->i_ino = iunique(sb, 1);
	inode->i_mode = S_IFREG | 0600;
	inode->i_mapping->backing_dev_info = &test_bdi;
	insert_inode_hash(inode);
	mark_inode_dirty(inode);
	bool queued = bdi_has_dirty_io(&test_bdi);

	bdi_start_writeback(&test_bdi, nullptr, 1024);
	unsigned long until = jiffies + STUCK_JIFFIES;
	while ((inode->i_state & I_DIRTY) && time_before(jiffies, until))
		msleep(10);

	task_struct *flusher = test_bdi.wb.task;
	bool named = flusher && !strcmp(flusher->comm, "flush-wbtest");
	bool clean = !(inode->i_state & I_DIRTY) && !bdi_has_dirty_io(&test_bdi);
	note("queued %d, clean %d, flusher %s", queued, clean, flusher ? flusher->comm : "none");
	report("flusher thread writes a dirty inode", queued && clean && named);

	// Taking the device away stops its thread.
	bdi_destroy(&test_bdi);
	note("flusher still set after the device went");
	report("unregistering stops the flusher", test_bdi.wb.task == nullptr);

	inode->i_mapping->backing_dev_info = &default_backing_dev_info;
	inode->i_nlink = 0;
	iput(inode);
}

int clear_later(void *)
{
	msleep(100);
	clear_bdi_congested(&default_backing_dev_info, BLK_RW_ASYNC);
	return 0;
}

void check_congestion(void)
{
	long left = congestion_wait(BLK_RW_SYNC, HZ / 10);
	note("nobody clearing: %ld jiffies left", left);
	report("congestion wait times out", left == 0);

	set_bdi_congested(&default_backing_dev_info, BLK_RW_ASYNC);
	task_struct *t = kthread_create_ve(&ve0, clear_later, nullptr, "wbtest-clear");
	if (IS_ERR(t)) {
		clear_bdi_congested(&default_backing_dev_info, BLK_RW_ASYNC);
		note("no thread");
		report("clearing congestion wakes the waiter", false);
		return;
	}
	wake_up_process(t);
	left = congestion_wait(BLK_RW_ASYNC, 10 * HZ);
	note("woken with %ld jiffies left", left);
	report("clearing congestion wakes the waiter", left > 0);
}

void check_sync(void)
{
	long ret = sys_sync();
	note("sync gave %ld", ret);
	report("sync returns", ret == 0);
}

void writeback_selftest(void)
{
	checks = failures = 0;
	check_threads();
	check_flusher();
	check_congestion();
	check_sync();
	if (failures)
		printk(KERN_ERR "writeback: %d of %d checks failed\n", failures, checks);
	else
		printk(KERN_INFO "writeback: all %d checks passed\n", checks);
}

}  // namespace

LATE_BOOT_SELFTEST("writeback", writeback_selftest);
