// What a dead task's thread still holds when the task is released: the interrupt lines it
// claimed in vm86 mode. Its own file, so that reaping does not reach the thread-creation code.
#include <asm/vm86.h>
#include <quorv/bug.h>
#include <quorv/sched.h>

extern "C" {
void release_thread(task_struct *dead_task)
{
	BUG_ON(dead_task->mm);
	release_vm86_irqs(dead_task);
}
}
