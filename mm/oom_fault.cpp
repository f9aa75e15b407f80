// A page fault that found no memory: the OOM killer's steps with the fault's own report, kept
// apart from the allocator's entry so that the page allocator does not reach the fault path.
#include <quorv/beancounter.h>
#include <quorv/oom.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/show_mem.h>
#include <quorv/signal.h>
#include <quorv/virtinfo.h>

extern "C" {
// The task then retries the access: with memory freed by the kill, or as the victim, to die.
void pagefault_out_of_memory(void)
{
	if (oom_notify_freed())
		return;

	if (sysctl_panic_on_oom)
		panic("out of memory from page fault. panic_on_oom is selected.\n");

	if (virtinfo_notifier_call(VITYPE_GENERAL, VIRTINFO_OUTOFMEM, nullptr) & 3)
		return;

	if (ub_oom_lock() == 0) {
		if (printk_ratelimit()) {
			printk(KERN_WARNING "%s invoked PF oom-killer: oomkilladj=%d\n", current->comm,
			       current->signal->oom_adj);
			dump_stack();
			show_mem();
			show_slab_info();
		}
		read_lock(&tasklist_lock);
		__out_of_memory(0, 0);
		read_unlock(&tasklist_lock);
		ub_oom_unlock();
	}

	if (!oom_task_memdie(current))
		schedule_timeout_uninterruptible(1);
}
}
