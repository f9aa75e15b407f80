// Self-check of the task switch, run in the test image during start-up ("selftest=switch"):
// a thread laid out as fork lays out a kernel thread is switched to, starts through
// ret_from_fork and kernel_thread_helper on its own stack, and switches back.
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/selftest.h>
#include <quorv/smp.h>
#include <quorv/string.h>

namespace {
union {
	thread_info info;
	unsigned long words[THREAD_SIZE / sizeof(unsigned long)];
} child_stack __attribute__((aligned(THREAD_SIZE)));
task_struct child;
task_struct *boot_task;

// What the child saw, checked by the boot task once it is back.
thread_info *child_thread;
unsigned long child_arg;
bool child_below_stack_top;

int child_fn(void *arg)
{
	unsigned long here = (unsigned long)&arg;
	child_thread = current_thread_info();
	child_arg = (unsigned long)arg;
	child_below_stack_top = here > (unsigned long)&child_stack && here < (unsigned long)&child_stack + THREAD_SIZE;
	task_struct *last;
	switch_to(&child, boot_task, last);
	(void)last;
	// Nothing switches to the child again.
	for (;;)
		;
}

void check_switch()
{
	boot_task = per_cpu(current_task, smp_processor_id());
	child = *boot_task;
	child.stack = &child_stack;
	child_stack.info = *current_thread_info();
	child_stack.info.task = &child;

	// The frame kernel_thread builds for the child.
	pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	regs.bx = (unsigned long)child_fn;
	regs.dx = 0x5ca1ab1e;
	regs.ds = regs.es = __USER_DS;
	regs.fs = __KERNEL_PERCPU;
	regs.gs = __KERNEL_STACK_CANARY;
	regs.orig_ax = -1;
	regs.ip = (unsigned long)kernel_thread_helper;
	regs.cs = __KERNEL_CS;
	regs.flags = 0x286;
	int err = copy_thread(0, 0, 0, &child, &regs);

	// The child starts with interrupts on, as every new task does; this early the interrupt
	// controllers still deliver on the firmware's vectors, so every line stays masked.
	u8 master = inb(0x21), slave = inb(0xa1);
	outb(0xff, 0x21);
	outb(0xff, 0xa1);
	task_struct *last = nullptr;
	if (!err)
		switch_to(boot_task, &child, last);
	outb(slave, 0xa1);
	outb(master, 0x21);

	bool ok = !err && last == &child && child_thread == &child_stack.info && child_arg == 0x5ca1ab1e &&
		  child_below_stack_top && per_cpu(current_task, smp_processor_id()) == boot_task &&
		  per_cpu(init_tss, smp_processor_id()).x86_tss.sp0 == boot_task->thread.sp0;
	if (ok)
		printk(KERN_INFO "selftest: switch: a new thread ran on its own stack and switched back\n");
	else
		printk(KERN_ERR "selftest: switch: FAILED (err %d, last %p, thread %p, arg %lx)\n", err, last,
		       child_thread, child_arg);
}
}  // namespace

BOOT_SELFTEST("switch", check_switch);
