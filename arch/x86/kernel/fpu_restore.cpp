// Loading a task's saved FPU state. Apart from the trap handlers because the task switch
// preloads the state of a task that uses the FPU often, without going through a trap.
#include <asm/cpufeature.h>
#include <asm/i387.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/compiler.h>
#include <quorv/sched.h>
#include <quorv/signal.h>

namespace {
// The state area's image, restored with the instruction that matches its format.
int restore_fpu_checking(task_struct *tsk)
{
	thread_xstate *state = tsk->thread.xstate;
	if (task_thread_info(tsk)->status & THS_XSAVE)
		return xrstor_checking(&state->xsave);
	if (cpu_has_fxsr)
		return fxrstor_checking(&state->fxsave);
	__asm__ __volatile__("frstor %0" : : "m"(state->fsave));
	return 0;
}
}  // namespace

extern "C" {
void __math_state_restore(void)
{
	thread_info *thread = current_thread_info();
	task_struct *tsk = thread->task;

	if (unlikely(restore_fpu_checking(tsk))) {
		// A state image the processor refuses cannot be run with.
		stts();
		force_sig(SIGSEGV, tsk);
		return;
	}
	thread->status |= THS_USEDFPU;
	tsk->fpu_counter++;
}
}
