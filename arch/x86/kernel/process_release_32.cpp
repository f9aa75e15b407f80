// What a thread gives back: its I/O-permission bitmap when it exits, the interrupt lines it
// claimed in vm86 mode when the dead task is released. Its own file, so that exit and reaping
// do not reach the thread-creation code.
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/vm86.h>
#include <quorv/bug.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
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

void release_thread(task_struct *dead_task)
{
	BUG_ON(dead_task->mm);
	release_vm86_irqs(dead_task);
}
}
