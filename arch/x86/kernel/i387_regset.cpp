// The FPU register sets of the tracing requests and core dumps: the legacy 108-byte view and
// the raw FXSAVE image of a task's state area.
#include <asm/i387.h>
#include <asm/ptrace_arch.h>
#include <quorv/errno.h>
#include <quorv/regset.h>
#include <quorv/string.h>

extern "C" {

// Gives tracers and core dumps a task's FPU state in two shapes, the legacy i387 layout and the
// raw FXSAVE image, both backed by the same thread.xstate area. The get and set functions call
// init_fpu first, so that the area exists and, for the current task, holds the live registers.
// With FXSR the legacy layout is converted on the way in and out; without it the FSAVE image is
// copied directly.
int fpregs_active(task_struct *target, const user_regset *regset)
{
	return tsk_used_math(target) ? (int)regset->n : 0;
}

int xfpregs_active(task_struct *target, const user_regset *regset)
{
	return cpu_has_fxsr && tsk_used_math(target) ? (int)regset->n : 0;
}

int xfpregs_get(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		void *kbuf, void __user *ubuf)
{
	if (!cpu_has_fxsr)
		return -ENODEV;
	int ret = init_fpu(target);
	if (ret)
		return ret;
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, &target->thread.xstate->fxsave, 0, -1);
}

int xfpregs_set(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
		const void *kbuf, const void __user *ubuf)
{
	if (!cpu_has_fxsr)
		return -ENODEV;
	int ret = init_fpu(target);
	if (ret)
		return ret;
	thread_xstate *state = target->thread.xstate;
	ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &state->fxsave, 0, -1);
	// Unsupported MXCSR bits would make the restore fault.
	state->fxsave.mxcsr &= mxcsr_feature_mask;
	// With these bits clear, XRSTOR would load initial values and ignore the image just written.
	if (cpu_has_xsave)
		state->xsave.xsave_hdr.xstate_bv |= XSTATE_FPSSE;
	return ret;
}

int fpregs_get(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
	       void *kbuf, void __user *ubuf)
{
	int ret = init_fpu(target);
	if (ret)
		return ret;
	if (!cpu_has_fxsr)
		return user_regset_copyout(&pos, &count, &kbuf, &ubuf, &target->thread.xstate->fsave, 0, -1);
	// A whole read into a kernel buffer is converted in place, without the copy on the stack.
	if (kbuf && pos == 0 && count == sizeof(user_i387_struct)) {
		convert_from_fxsr((user_i387_struct *)kbuf, target);
		return 0;
	}
	user_i387_struct env;
	convert_from_fxsr(&env, target);
	return user_regset_copyout(&pos, &count, &kbuf, &ubuf, &env, 0, -1);
}

int fpregs_set(task_struct *target, const user_regset *, unsigned int pos, unsigned int count,
	       const void *kbuf, const void __user *ubuf)
{
	int ret = init_fpu(target);
	if (ret)
		return ret;
	set_used_math(target);
	if (!cpu_has_fxsr)
		return user_regset_copyin(&pos, &count, &kbuf, &ubuf, &target->thread.xstate->fsave, 0, -1);

	user_i387_struct env;
	// A partial write keeps the fields it does not cover.
	if (pos > 0 || count < sizeof(env))
		convert_from_fxsr(&env, target);
	// A write of 4 bytes at position 0 replaces only cwd; the rest of env still holds the task's
	// converted state.
	ret = user_regset_copyin(&pos, &count, &kbuf, &ubuf, &env, 0, -1);
	if (!ret)
		convert_to_fxsr(target, &env);
	// Only x87 is marked, because the legacy layout carries no SSE state.
	if (cpu_has_xsave)
		target->thread.xstate->xsave.xsave_hdr.xstate_bv |= XSTATE_FP;
	return ret;
}

int dump_fpu(pt_regs *, user_i387_struct *fpu)
{
	task_struct *tsk = current;
	if (!tsk_used_math(tsk))
		return 0;
	// Turns the error code into a flag: 1 if fpu was filled, 0 if not.
	return fpregs_get(tsk, nullptr, 0, sizeof(*fpu), fpu, nullptr) == 0;
}

}
