// The lock-balance check names its offenders ("selftest=lock_balance", with "lock_balance"
// on the command line): /proc/lock_leak's write takes a spinlock of its own and, for "s",
// sleeps before letting it go, or, for "r", returns to user space still holding it (a
// program of the guest initramfs writes both). Each lock is this file's alone, so the
// machine goes on either way.
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/spinlock.h>
#include <quorv/uaccess.h>

namespace {

DEFINE_SPINLOCK(slept_lock);
DEFINE_SPINLOCK(leaked_lock);

noinline void sleep_with_lock()
{
	spin_lock(&slept_lock);
	schedule_timeout_uninterruptible(1);
	spin_unlock(&slept_lock);
}

noinline void leak_lock() { spin_lock(&leaked_lock); }

ssize_t lock_leak_write(file *, const char __user *buf, size_t count, loff_t *)
{
	char c;
	if (!count || get_user(c, buf))
		return -EINVAL;
	if (c == 's')
		sleep_with_lock();
	else if (c == 'r')
		leak_lock();
	else
		return -EINVAL;
	return (ssize_t)count;
}

const file_operations lock_leak_fops = {
	.write = lock_leak_write,
};

void check_lock_balance()
{
	if (proc_create("lock_leak", 0200, nullptr, &lock_leak_fops))
		printk(KERN_INFO "lock_balance: /proc/lock_leak is ready\n");
	else
		printk(KERN_ERR "lock_balance: FAILED (cannot make /proc/lock_leak)\n");
}

}  // namespace

LATE_BOOT_SELFTEST("lock_balance", check_lock_balance);
