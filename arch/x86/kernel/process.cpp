// The processor side of a task's life common to every x86 kernel: the FPU state areas of new
// and dead tasks, and the idle routines with the "idle=" choice among them.
#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/slub_def.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
// Created with the other task caches; until then no task gets an FPU state area.
kmem_cache *task_xstate_cachep;

void (*pm_idle)(void);
int hlt_counter;
int boot_option_idle_override;
int force_mwait;
int idle_halt;
int idle_nomwait;

int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	*dst = *src;
	dst->thread.xstate = nullptr;
	if (src->thread.xstate) {
		dst->thread.xstate = (thread_xstate *)kmem_cache_alloc(task_xstate_cachep, GFP_KERNEL);
		if (!dst->thread.xstate)
			return -ENOMEM;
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

void exit_thread(void)
{
	task_struct *me = current;
	thread_struct *t = &me->thread;
	unsigned long *bp = t->io_bitmap_ptr;
	if (!bp)
		return;
	// The ports the task had are closed in the TSS before its bitmap goes.
	tss_struct *tss = &per_cpu(init_tss, smp_processor_id());
	t->io_bitmap_ptr = nullptr;
	clear_bit(THR_IO_BITMAP, &task_thread_info(me)->flags);
	memset(tss->io_bitmap, 0xff, t->io_bitmap_max);
	t->io_bitmap_max = 0;
	kfree(bp);
}

void disable_hlt(void) { hlt_counter++; }
void enable_hlt(void) { hlt_counter--; }

// Halts until the next interrupt unless a reschedule is pending; returns with interrupts on.
void default_idle(void)
{
	if (!hlt_counter && boot_cpu_data.hlt_works_ok) {
		current_thread_info()->status &= ~THS_POLLING;
		// The flag is clear before need_resched is read: a waker that sets need_resched
		// afterwards sees the task not polling and sends the interrupt.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!need_resched())
			safe_halt();
		else
			local_irq_enable();
		current_thread_info()->status |= THS_POLLING;
	} else {
		local_irq_enable();
		cpu_relax();
	}
}

// Spins until there is work; wakers need no interrupt.
void poll_idle(void)
{
	local_irq_enable();
	while (!need_resched())
		cpu_relax();
}

void select_idle_routine(const cpuinfo_x86 *c)
{
	if (pm_idle == poll_idle && smp_num_siblings > 1)
		printk("<4>WARNING: polling idle and HT enabled, performance may degrade.\n");
	if (pm_idle)
		return;
	(void)c;
	// Without the monitor-based routines every processor halts.
	pm_idle = default_idle;
}
}

namespace {
int idle_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		printk("using polling idle threads.\n");
		pm_idle = poll_idle;
		boot_option_idle_override = 1;
	} else if (!strcmp(str, "mwait")) {
		force_mwait = 1;
		boot_option_idle_override = 1;
	} else if (!strcmp(str, "halt")) {
		pm_idle = default_idle;
		idle_halt = 1;
	} else if (!strcmp(str, "nomwait")) {
		idle_nomwait = 1;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", idle_setup);
}  // namespace
