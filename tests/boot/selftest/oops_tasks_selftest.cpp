// Oopses on purpose where a task is running, run by the init thread once every initcall has
// run. Without "oops=panic" the oopsing task is ended and the machine goes on:
//  "oops_kthread" a kernel thread oopses; the init thread sees it end with SIGKILL;
//  "oops_syscall" makes /proc/oops_on_write, whose write oopses inside the writer's system
//                 call (a program of the guest initramfs writes to it);
//  "oops_irq"     a timer oopses in interrupt context, which always panics.
#include <quorv/completion.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/fs.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/signal.h>
#include <quorv/timer.h>
#include <quorv/ve.h>

namespace {

// Paging set-up has taken the low identity mapping away: address 0 is mapped nowhere. Kept
// out of line so that the trace shows its caller.
noinline void null_dereference()
{
	unsigned long v;
	__asm__ __volatile__("movl (%1), %0" : "=r"(v) : "r"(0UL) : "memory");
	printk(KERN_ERR "selftest: the NULL dereference read %08lx and went on\n", v);
}

DECLARE_COMPLETION(oops_thread_started);

int oops_thread(void *)
{
	complete(&oops_thread_started);
	null_dereference();
	return 0;
}

void check_oops_kthread()
{
	task_struct *k = kthread_create(oops_thread, nullptr, "oops_thread");
	if (IS_ERR(k)) {
		printk(KERN_ERR "oops_kthread: FAILED (no thread: %ld)\n", PTR_ERR(k));
		return;
	}
	// Held so that its exit code can be read after it is gone.
	get_task_struct(k);
	wake_up_process(k);
	wait_for_completion(&oops_thread_started);
	int code = kthread_stop(k);
	bool ok = code == SIGKILL && (k->flags & TASKF_EXITING);
	put_task_struct(k);
	if (ok)
		printk(KERN_INFO "oops_kthread: the thread ended with signal %d: ok\n", code);
	else
		printk(KERN_ERR "oops_kthread: FAILED (exit code %d)\n", code);
}

ssize_t oops_on_write(file *, const char *, size_t, loff_t *)
{
	null_dereference();
	return -EIO;
}

const file_operations oops_on_write_fops = {
	.write = oops_on_write,
};

void check_oops_syscall()
{
	if (proc_create("oops_on_write", 0200, nullptr, &oops_on_write_fops))
		printk(KERN_INFO "oops_syscall: /proc/oops_on_write is ready\n");
	else
		printk(KERN_ERR "oops_syscall: FAILED (cannot make /proc/oops_on_write)\n");
}

// Not a tail call: the trace then holds a return address inside the timer function itself,
// not only what an earlier call left on the stack.
noinline void oops_in_timer(unsigned long)
{
	null_dereference();
	__asm__ __volatile__("" : : : "memory");
}

void check_oops_irq()
{
	timer_list timer;
	setup_timer(&timer, oops_in_timer, 0);
	mod_timer(&timer, jiffies + 1);
	msleep(1000);
	del_timer_sync(&timer);
	printk(KERN_ERR "oops_irq: FAILED (the machine went on)\n");
}

}  // namespace

LATE_BOOT_SELFTEST("oops_kthread", check_oops_kthread);
LATE_BOOT_SELFTEST("oops_syscall", check_oops_syscall);
LATE_BOOT_SELFTEST("oops_irq", check_oops_irq);
