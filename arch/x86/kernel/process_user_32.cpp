// User tasks on the 32-bit processor: the exec-time reset of the thread state, the fresh
// register image of an exec and the randomised stack and heap.
#include <asm/i387.h>
#include <asm/switch_to.h>
#include <asm/system.h>
#include <quorv/bitops.h>
#include <quorv/string.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/thread_info.h>
#include <quorv/mm.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/ve.h>

extern "C" {
void flush_thread(void)
{
	task_struct *tsk = current;
	clear_bit(THR_DEBUG, &task_thread_info(tsk)->flags);
	tsk->thread.debugreg0 = tsk->thread.debugreg1 = tsk->thread.debugreg2 = tsk->thread.debugreg3 = 0;
	tsk->thread.debugreg6 = tsk->thread.debugreg7 = 0;
	memset(tsk->thread.tls_array, 0, sizeof(tsk->thread.tls_array));
	// A fresh image starts without FPU state.
	tsk->fpu_counter = 0;
	if (task_thread_info(tsk)->status & THS_USEDFPU) {
		task_thread_info(tsk)->status &= ~THS_USEDFPU;
		stts();
	}
	clear_used_math(tsk);
}

void start_thread(pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	regs->fs = 0;
	regs->gs = 0;
	current_thread_info()->addr_limit = USER_ADDR_LIMIT;
	regs->ds = __USER_DS;
	regs->es = __USER_DS;
	regs->ss = __USER_DS;
	regs->cs = __USER_CS;
	regs->ip = new_ip;
	regs->sp = new_sp;
	// A fresh image starts without FPU state.
	task_struct *tsk = current;
	if (tsk->thread.xstate) {
		kmem_cache_free(task_xstate_cachep, tsk->thread.xstate);
		tsk->thread.xstate = nullptr;
	}
	tsk->flags &= ~TASKF_USED_MATH;
}

unsigned long arch_align_stack(unsigned long sp)
{
	if (!(current->personality & ADDR_NO_RANDOMIZE) && get_exec_env()->_randomize_va_space)
		sp -= get_random_int() % 8192;
	return sp & ~0xfUL;
}

unsigned long arch_randomize_brk(mm_struct *mm)
{
	unsigned long range_end = mm->brk + 0x02000000;
	unsigned long ret = randomize_range(mm->brk, range_end, 0);
	return ret ? ret : mm->brk;
}
}
