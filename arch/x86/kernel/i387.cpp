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
#include <quorv/uaccess.h>

// Keeps a task's floating-point state either live in the registers, marked by THS_USEDFPU, or in
// its thread.xstate area, and moves it between registers, area and signal frames. init_fpu creates
// and fills the area; save_init_fpu writes the registers to it and sets TS, so that the next FPU
// instruction traps. Frames on FXSR processors carry the legacy i387 layout beside the raw image,
// and the convert functions translate between the two. xstate_size and mxcsr_feature_mask must be
// set up first, since clearing, copying and masking depend on them.
#define MXCSR_MASK_DEFAULT 0x0000ffbf

extern "C" {
unsigned int xstate_size;
// Starts with all bits set because mxcsr_feature_mask_init only ever removes bits by ANDing.
u32 mxcsr_feature_mask = 0xffffffff;
}

namespace {
i387_fxsave_struct fx_scratch;

// The 2-bit tag of each physical register from the abridged FXSAVE tag byte and the values.
u32 twd_fxsr_to_i387(const i387_fxsave_struct *fx)
{
	u32 tos = (fx->swd >> 11) & 7;
	u32 ret = 0xffff0000u;
	for (u32 i = 0; i < 8; i++) {
		u32 tag = 3;  // empty
		if (fx->twd & (1u << i)) {
			// Tags go by physical register, but st_space starts at the top of the stack. With tos
			// 6, register 7 is ST(1) and register 0 is ST(2).
			const u8 *st = (const u8 *)fx->st_space + ((i - tos) & 7) * 16;
			u64 significand;
			u16 exponent;
			memcpy(&significand, st, 8);
			memcpy(&exponent, st + 8, 2);
			exponent &= 0x7fff;
			if (exponent == 0x7fff)
				tag = 2;  // special
			else if (exponent == 0)
				tag = significand ? 2 : 1;  // denormal, or zero
			else
				tag = (significand >> 63) ? 0 : 2;  // valid, or unnormal
		}
		// If only register 7 is in use and holds 1.0, its tag is 0 and the others are 3, so the
		// result is 0xffff3fff.
		ret |= tag << (2 * i);
	}
	return ret;
}

u16 twd_i387_to_fxsr(u32 twd)
{
	u16 abridged = 0;
	// Only empty or not empty survives: 0xffff3fff becomes 0x80.
	for (int i = 0; i < 8; i++)
		if (((twd >> (2 * i)) & 3) != 3)
			abridged |= 1u << i;
	return abridged;
}

// Drops the live state of the current task (a frame's state replaces it).
void clear_fpu(task_struct *tsk)
{
	thread_info *ti = task_thread_info(tsk);
	if (!(ti->status & THS_USEDFPU))
		return;
	// Pending exceptions are cleared first, so the fwait cannot raise one for state that is being
	// thrown away.
	__asm__ __volatile__("fnclex\n\tfwait");
	ti->status &= ~THS_USEDFPU;
	stts();
}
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
		// Zero means the processor reports no mask; the default leaves out bit 6,
		// denormals-are-zero.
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
		// GFP_KERNEL may sleep, so a task's first call must not come from atomic context.
		tsk->thread.xstate = (thread_xstate *)kmem_cache_alloc(task_xstate_cachep, GFP_KERNEL);
		if (!tsk->thread.xstate)
			return -ENOMEM;
	}
	if (cpu_has_fxsr) {
		i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
		// Zeroing also marks all registers empty, since a 0 bit in the abridged tag byte means
		// empty. The FSAVE form below needs all ones for the same thing.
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
		// A clear XSTATE_FP bit means x87 is in its initial state, with no exception pending.
		if ((state->xsave.xsave_hdr.xstate_bv & XSTATE_FP) &&
		    (state->fxsave.swd & X87_STATUS_ERROR_SUMMARY))
			__asm__ __volatile__("fnclex");
	} else if (cpu_has_fxsr) {
		__asm__ __volatile__("fxsave %0" : "=m"(state->fxsave));
		// FXSAVE leaves the registers as they were, so a pending exception would otherwise fire at
		// a later x87 instruction, perhaps in another task. FNSAVE below resets the unit itself.
		if (state->fxsave.swd & X87_STATUS_ERROR_SUMMARY)
			__asm__ __volatile__("fnclex");
	} else {
		__asm__ __volatile__("fnsave %0\n\tfwait" : "=m"(state->fsave));
	}
	task_thread_info(tsk)->status &= ~THS_USEDFPU;
	stts();
}

void convert_from_fxsr(user_i387_struct *env, task_struct *tsk)
{
	const i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
	env->cwd = fx->cwd | 0xffff0000u;
	env->swd = fx->swd | 0xffff0000u;
	env->twd = twd_fxsr_to_i387(fx);
	env->fip = fx->fip;
	// The legacy layout packs the opcode above the selector: fop 0x1d0 and fcs 0x23 give
	// 0x01d00023.
	env->fcs = (fx->fcs & 0xffff) | ((u32)fx->fop << 16);
	env->foo = fx->foo;
	env->fos = fx->fos;
	// A register is 10 bytes of value, packed in the legacy layout but padded to 16 in the FXSAVE
	// image.
	for (int i = 0; i < 8; i++)
		memcpy((u8 *)env->st_space + i * 10, (const u8 *)fx->st_space + i * 16, 10);
}

void convert_to_fxsr(task_struct *tsk, const user_i387_struct *env)
{
	i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
	fx->cwd = (u16)env->cwd;
	fx->swd = (u16)env->swd;
	fx->twd = twd_i387_to_fxsr(env->twd);
	fx->fop = (u16)(env->fcs >> 16);
	fx->fip = env->fip;
	fx->fcs = env->fcs & 0xffff;
	fx->foo = env->foo;
	fx->fos = env->fos;
	for (int i = 0; i < 8; i++)
		memcpy((u8 *)fx->st_space + i * 16, (const u8 *)env->st_space + i * 10, 10);
}

int save_i387_fxsave(_fpstate __user *buf)
{
	task_struct *tsk = current;
	const i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
	user_i387_struct env;
	convert_from_fxsr(&env, tsk);
	u16 status_magic[2] = {fx->swd, X86_FXSR_MAGIC};
	if (copy_to_user(buf, &env, sizeof(env)) || copy_to_user(&buf->status, status_magic, sizeof(status_magic)) ||
	    copy_to_user(&buf->_fxsr_env[0], fx, xstate_size))
		return -1;
	return 1;
}

int save_i387_xstate(void __user *buf)
{
	task_struct *tsk = current;
	if (!tsk_used_math(tsk))
		return 0;
	if (!access_ok(VERIFY_WRITE, buf, sig_xstate_size))
		return -EACCES;

	// The frame is copied from the area, so registers that are still live must be written there
	// first.
	if (task_thread_info(tsk)->status & THS_USEDFPU)
		save_init_fpu(tsk);
	else
		tsk->fpu_counter = 0;

	_fpstate __user *fp = (_fpstate __user *)buf;
	if (cpu_has_xsave) {
		// Marks x87 and SSE as present in the saved header even if they were in their initial
		// state, so a restore loads them from the image.
		tsk->thread.xstate->xsave.xsave_hdr.xstate_bv |= XSTATE_FPSSE;
		if (save_i387_fxsave(fp) < 0)
			return -1;
		u32 magic2 = FP_XSTATE_MAGIC2;
		if (copy_to_user(&fp->sw_reserved, &fx_sw_reserved, sizeof(fx_sw_reserved)) ||
		    copy_to_user((u8 __user *)buf + sig_xstate_size - FP_XSTATE_MAGIC2_SIZE, &magic2, sizeof(magic2)))
			return -1;
		return 1;
	}
	if (cpu_has_fxsr)
		return save_i387_fxsave(fp);

	i387_fsave_struct *fs = &tsk->thread.xstate->fsave;
	fs->status = fs->swd;
	return copy_to_user(buf, fs, sizeof(*fs)) ? -1 : 1;
}

int restore_i387_fxsave(_fpstate __user *buf, unsigned int size)
{
	task_struct *tsk = current;
	i387_fxsave_struct *fx = &tsk->thread.xstate->fxsave;
	// A larger size would write past the end of the task's area.
	if (size > xstate_size)
		return 1;
	if (copy_from_user(fx, &buf->_fxsr_env[0], size))
		return 1;
	// Bits the processor refuses would make the restore instruction fault.
	fx->mxcsr &= mxcsr_feature_mask;
	user_i387_struct env;
	if (copy_from_user(&env, buf, sizeof(env)))
		return 1;
	// Runs after the image copy, so the x87 values of the legacy part win over those in the image.
	convert_to_fxsr(tsk, &env);
	return 0;
}

int restore_i387_xstate(void __user *buf)
{
	task_struct *tsk = current;
	// Must precede the writes to the area: were the registers still marked live, a later save
	// would overwrite the restored state.
	clear_fpu(tsk);
	if (!buf) {
		// Without a frame, the next init_fpu fills the area with initial values.
		clear_used_math(tsk);
		return 0;
	}
	if (!access_ok(VERIFY_READ, buf, sig_xstate_size))
		return -EACCES;
	if (!tsk_used_math(tsk)) {
		int err = init_fpu(tsk);
		if (err)
			return err;
	}

	_fpstate __user *fp = (_fpstate __user *)buf;
	int err;
	if (cpu_has_xsave) {
		xsave_struct *xs = &tsk->thread.xstate->xsave;
		_fpx_sw_bytes sw;
		if (check_for_xstate((i387_fxsave_struct __user *)&fp->_fxsr_env[0], buf, &sw)) {
			// A legacy area: x87 and SSE only; the other components start afresh.
			err = restore_i387_fxsave(fp, sizeof(i387_fxsave_struct));
			xs->xsave_hdr.xstate_bv = XSTATE_FPSSE;
		} else {
			err = restore_i387_fxsave(fp, sw.xstate_size);
			// The header came from user space, and XRSTOR faults on bits that are not enabled.
			// With pcntxt_mask 7, a frame offering 3 and a header of 7, 3 remains and the third
			// component starts in its initial state.
			xs->xsave_hdr.xstate_bv &= pcntxt_mask & sw.xstate_bv;
			// XRSTOR also faults if reserved header bytes are not zero.
			memset(xs->xsave_hdr.reserved1, 0, sizeof(xs->xsave_hdr.reserved1));
			memset(xs->xsave_hdr.reserved2, 0, sizeof(xs->xsave_hdr.reserved2));
		}
	} else if (cpu_has_fxsr) {
		err = restore_i387_fxsave(fp, sizeof(i387_fxsave_struct));
	} else {
		err = copy_from_user(&tsk->thread.xstate->fsave, buf, sizeof(i387_fsave_struct)) ? 1 : 0;
	}
	set_used_math(tsk);
	return err;
}

}  // extern "C"
