// The wait channel of a sleeping task, read from its saved frame-pointer chain; its own file
// so that the thread code does not reach the scheduler's text bounds.
#include <asm/layout.h>
#include <asm/system.h>
#include <quorv/sched.h>

extern "C" {
// Where a sleeping task waits: the first return address outside the sleeping functions,
// found along its saved frame-pointer chain; 0 for a running task or a chain that leaves its
// stack.
unsigned long get_wchan(task_struct *p)
{
	constexpr unsigned long top_esp = THREAD_SIZE - sizeof(unsigned long);
	constexpr unsigned long top_ebp = THREAD_SIZE - 2 * sizeof(unsigned long);
	constexpr int max_frames = 16;

	if (!p || p == current || p->state == TASK_RUNNING)
		return 0;
	unsigned long stack_page = (unsigned long)p->stack;
	unsigned long sp = p->thread.sp;
	if (!stack_page || sp < stack_page || sp >= stack_page + top_esp)
		return 0;
	unsigned long bp = *(unsigned long *)sp;
	for (int count = 0; count < max_frames; count++) {
		if (bp < stack_page || bp > stack_page + top_ebp)
			return 0;
		unsigned long ip = *(unsigned long *)(bp + sizeof(unsigned long));
		if (!in_sched_functions(ip))
			return ip;
		bp = *(unsigned long *)bp;
	}
	return 0;
}
}
