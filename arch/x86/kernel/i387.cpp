// FPU state areas: the format chosen at boot, the MXCSR bits the processor supports, a task's
// area created on its first FPU use, and saving the live state before a report.
#include <asm/cpufeature.h>
#include <asm/i387.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>

#define MXCSR_MASK_DEFAULT 0x0000ffbf

extern "C" {
unsigned int xstate_size;
u32 mxcsr_feature_mask = 0xffffffff;
}

namespace {
i387_fxsave_struct fx_scratch;
}

extern "C" {

// The MXCSR bits this CPU supports; every value from user space is masked with them.
void mxcsr_feature_mask_init(void)
{
	u32 mask = 0;
	clts();
	if (cpu_has_fxsr) {
		memset(&fx_scratch, 0, sizeof(fx_scratch));
		__asm__ __volatile__("fxsave %0" : "=m"(fx_scratch));
		mask = fx_scratch.mxcsr_mask;
		if (mask == 0)
			mask = MXCSR_MASK_DEFAULT;
	}
	mxcsr_feature_mask &= mask;
	stts();
}

void init_thread_xstate(void)
{
	if (cpu_has_xsave) {
		xsave_cntxt_init();
		return;
	}
	xstate_size = cpu_has_fxsr ? sizeof(i387_fxsave_struct) : sizeof(i387_fsave_struct);
}

// The current task's live state goes to its area first, so the area is current.
int init_fpu(task_struct *tsk)
{
	if (tsk_used_math(tsk)) {
		if (tsk == current && (task_thread_info(tsk)->status & THS_USEDFPU))
			save_init_fpu(tsk);
		return 0;
	}
	if (!tsk->thread.xstate) {
		if (!task_xstate_cachep)
			return -ENOMEM;
		tsk->thread.xstate = (thread_xstate *)kmem_cache_alloc(task_xstate_cachep, GFP_KERNEL);
		if (!tsk->thread.xstate)
			return -ENOMEM;
	}
	if (cpu_has_fxsr) {
		i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
		memset(fx, 0, xstate_size);
		fx->cwd = 0x37f;
		if (cpu_has_xmm)
			fx->mxcsr = MXCSR_DEFAULT;
	} else {
		i387_fsave_struct *fp = &tsk->thread.xstate->fsave;
		memset(fp, 0, xstate_size);
		fp->cwd = 0xffff037fu;
		fp->swd = 0xffff0000u;
		fp->twd = 0xffffffffu;
		fp->fos = 0xffff0000u;
	}
	set_used_math(tsk);
	return 0;
}

void save_init_fpu(task_struct *tsk)
{
	thread_xstate *state = tsk->thread.xstate;
	if (task_thread_info(tsk)->status & THS_XSAVE) {
		xsave_all(&state->xsave);
		if ((state->xsave.xsave_hdr.xstate_bv & XSTATE_FP) &&
		    (state->fxsave.swd & X87_STATUS_ERROR_SUMMARY))
			__asm__ __volatile__("fnclex");
	} else if (cpu_has_fxsr) {
		__asm__ __volatile__("fxsave %0" : "=m"(state->fxsave));
		if (state->fxsave.swd & X87_STATUS_ERROR_SUMMARY)
			__asm__ __volatile__("fnclex");
	} else {
		__asm__ __volatile__("fnsave %0\n\tfwait" : "=m"(state->fsave));
	}
	task_thread_info(tsk)->status &= ~THS_USEDFPU;
	stts();
}

}  // extern "C"
