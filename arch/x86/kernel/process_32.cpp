// Threads on the 32-bit processor: the state a new task copies and the stack it starts on,
// kernel threads, exec-time and exit-time reset, and the idle loop.
#include <asm/smp.h>
#include <asm/desc.h>
#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stackprotector.h>
#include <asm/switch_to.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/tsc.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/gfp.h>
#include <quorv/kdebug.h>
#include <quorv/mm.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/tick.h>
#include <quorv/ve.h>

extern "C" {
// Sets up new tasks and winds down their memory. A fork first duplicates the task structure with
// an FPU area of its own; copy_thread then lays the child's register frame on its stack and saves
// stack and instruction pointers that make its first switch-in start at ret_from_fork. Kernel
// threads take the same road through do_fork, with a frame built by hand instead of one saved from
// user mode. The idle loop alternates between an idle routine and the scheduler.
int ve_allow_kthreads = 1;
int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	*dst = *src;
	// The structure copy left both tasks pointing at one FPU area. Clearing the pointer before the
	// allocation means a failure leaves the child with none, so freeing it cannot release the
	// parent's.
	dst->thread.xstate = nullptr;
	if (src->thread.xstate) {
		dst->thread.xstate = (thread_xstate *)kmem_cache_alloc(task_xstate_cachep, GFP_KERNEL);
		if (!dst->thread.xstate)
			return -ENOMEM;
		// FXSAVE faults on an area that is not 16-byte aligned; the 64-byte alignment given to the
		// cache satisfies this.
		WARN_ON((unsigned long)dst->thread.xstate & 15);
		memcpy(dst->thread.xstate, src->thread.xstate, xstate_size);
	}
	return 0;
}

void free_thread_xstate(task_struct *tsk)
{
	if (tsk->thread.xstate) {
		kmem_cache_free(task_xstate_cachep, tsk->thread.xstate);
		tsk->thread.xstate = nullptr;
	}
	if (tsk->thread.ds_ctx)
		printk("<4>leaking DS context\n");
}

void free_thread_info(thread_info *ti)
{
	// The FPU area is found through ti->task, so it must go before the pages that hold ti. Order 1
	// is two pages.
	free_thread_xstate(ti->task);
	free_pages((unsigned long)ti, 1);
}

void arch_task_cache_init(void)
{
	task_xstate_cachep = kmem_cache_create("task_xstate", xstate_size, 64, SLAB_PANIC, nullptr);
}

// The live FPU state goes to the task's area, so that a copy of the task is current.
void prepare_to_copy(task_struct *tsk)
{
	if (task_thread_info(tsk)->status & THS_USEDFPU)
		save_init_fpu(tsk);
}

int copy_thread(unsigned long clone_flags, unsigned long sp, unsigned long, task_struct *p, pt_regs *regs)
{
	pt_regs *childregs = task_pt_regs(p);
	*childregs = *regs;
	// The child sees 0 as the result of its fork call.
	childregs->ax = 0;
	childregs->sp = sp;

	p->thread.sp = (unsigned long)childregs;
	// The address just past the frame is the top of the kernel stack, so the child's next entry
	// from user mode builds its frame in this same place.
	p->thread.sp0 = (unsigned long)(childregs + 1);
	p->thread.ip = (unsigned long)ret_from_fork;
	p->thread.gs = regs->gs & 0xffff;

	task_struct *tsk = current;
	if (task_thread_info(tsk)->flags & (1UL << THR_IO_BITMAP)) {
		p->thread.io_bitmap_ptr = (unsigned long *)kmemdup(tsk->thread.io_bitmap_ptr, IO_BITMAP_BYTES,
								   GFP_KERNEL);
		if (!p->thread.io_bitmap_ptr) {
			p->thread.io_bitmap_max = 0;
			return -ENOMEM;
		}
		set_bit(THR_IO_BITMAP, &task_thread_info(p)->flags);
	}

	int err = 0;
	if (clone_flags & FORK_SET_TLS) {
		err = do_set_thread_area(p, -1, (user_desc *)childregs->si, 0);
		// The bitmap duplicated above belongs to the child alone, so a failed TLS setup frees it
		// and drops the flag with it.
		if (err && p->thread.io_bitmap_ptr) {
			kfree(p->thread.io_bitmap_ptr);
			p->thread.io_bitmap_ptr = nullptr;
			p->thread.io_bitmap_max = 0;
			clear_bit(THR_IO_BITMAP, &task_thread_info(p)->flags);
		}
	}

	// Debug-store and branch-stepping state is not inherited; the structure copy had left the
	// child with the parent's ds_ctx pointer.
	clear_bit(THR_DS_AREA_MSR, &task_thread_info(p)->flags);
	clear_bit(THR_DEBUGCTLMSR, &task_thread_info(p)->flags);
	p->thread.ds_ctx = nullptr;
	p->thread.debugctlmsr = 0;
	return err;
}

int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	if (!ve_allow_kthreads && !ve_is_super(get_exec_env())) {
		printk("kernel_thread call inside container\n");
		dump_stack();
		return -EPERM;
	}

	pt_regs regs;
	memset(&regs, 0, sizeof(regs));
	regs.bx = (unsigned long)fn;
	regs.dx = (unsigned long)arg;
	regs.ds = __USER_DS;
	regs.es = __USER_DS;
	regs.fs = __KERNEL_PERCPU;
	regs.gs = __KERNEL_STACK_CANARY;
	regs.orig_ax = -1;
	regs.ip = (unsigned long)kernel_thread_helper;
	// Under a paravirtual host the kernel may run outside ring 0, so its privilege level is merged
	// into the selector.
	regs.cs = __KERNEL_CS | pv_info.kernel_rpl;
	regs.flags = X86_EFLAGS_IF | X86_EFLAGS_SF | X86_EFLAGS_PF | 0x2;

	return do_fork(flags | FORK_SHARE_MM | FORK_NO_FORCED_TRACE, 0, &regs, 0, nullptr, nullptr);
}
EXPORT_SYMBOL(kernel_thread);

// The fourth word at the saved stack pointer: the return address into the scheduler.
unsigned long thread_saved_pc(task_struct *tsk)
{
	return ((unsigned long *)tsk->thread.sp)[3];
}

void cpu_idle(void)
{
	// The idle task's canary is its own from here on: the boot task never returns past
	// this frame.
	unsigned long canary = random32() + (unsigned long)native_read_tsc();
	current->stack_canary = canary;
	per_cpu(stack_canary, smp_processor_id()).canary = canary;

	current_thread_info()->status |= THS_POLLING;

	for (;;) {
		// The tick stays stopped across repeated idle calls and restarts before schedule, so the
		// next task runs with it.
		tick_nohz_stop_sched_tick(1);
		while (!need_resched()) {
			if (!cpu_online((unsigned int)smp_processor_id()))
				play_dead();
			// The idle routine is entered with interrupts off and has to turn them on again, since
			// this loop does not.
			local_irq_disable();
			if (pm_idle)
				pm_idle();
			else
				default_idle();
		}
		tick_nohz_restart_sched_tick();
		schedule();
	}
}
}
