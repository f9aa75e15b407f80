// The XSAVE extended state: the components the kernel enables, the size of a task's area,
// the software words of signal frames and the initial state.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/i387.h>
#include <asm/processor-flags.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/printk.h>
#include <quorv/uaccess.h>

#define SIG_XSTATE_EXTRA 116  // the signal frame's FPU area beyond the state: 624 - 512 + 4
// The smallest extended area a frame may announce: the FXSAVE image and the XSAVE header.
#define MIN_XSTATE_SIZE (sizeof(i387_fxsave_struct) + sizeof(xsave_hdr_struct))

extern "C" {
unsigned int sig_xstate_size = 624;
u64 pcntxt_mask;
_fpx_sw_bytes fx_sw_reserved;
xsave_struct *init_xstate_buf;

// Per CPU: enable XSAVE and the components the kernel manages.
void xsave_init(void)
{
	if (!cpu_has_xsave)
		return;
	set_in_cr4(X86_CR4_OSXSAVE);
	xsetbv(XCR_XFEATURE_ENABLED_MASK, pcntxt_mask);
}

void xsave_cntxt_init(void)
{
	u32 eax, ebx, ecx, edx;
	cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
	pcntxt_mask = eax + ((u64)edx << 32);
	if ((pcntxt_mask & XSTATE_FPSSE) != XSTATE_FPSSE) {
		printk(KERN_ERR "FP/SSE not shown under xsave features 0x%llx\n", pcntxt_mask);
		BUG();
	}
	pcntxt_mask &= XCNTXT_MASK;
	xsave_init();

	// The size depends on the components just enabled.
	cpuid_count(0xd, 0, &eax, &ebx, &ecx, &edx);
	xstate_size = ebx;

	sig_xstate_size = xstate_size + SIG_XSTATE_EXTRA;
	fx_sw_reserved = {};
	fx_sw_reserved.magic1 = FP_XSTATE_MAGIC1;
	fx_sw_reserved.extended_size = sig_xstate_size;
	fx_sw_reserved.xstate_bv = pcntxt_mask;
	fx_sw_reserved.xstate_size = xstate_size;

	init_xstate_buf = (xsave_struct *)__alloc_bootmem(xstate_size, 64, 0);
	init_xstate_buf->i387.mxcsr = MXCSR_DEFAULT;

	printk(KERN_INFO "xsave/xrstor: enabled xstate_bv 0x%llx, cntxt size 0x%x\n", pcntxt_mask,
	       xstate_size);
}

int check_for_xstate(i387_fxsave_struct __user *buf, void __user *fpstate, _fpx_sw_bytes *fx_sw_user)
{
	if (copy_from_user(fx_sw_user, (const u8 __user *)buf + offsetof(i387_fxsave_struct, padding1),
			   sizeof(*fx_sw_user)))
		return -1;
	if (fx_sw_user->magic1 != FP_XSTATE_MAGIC1 || fx_sw_user->xstate_size < MIN_XSTATE_SIZE ||
	    fx_sw_user->xstate_size > xstate_size || fx_sw_user->xstate_size > fx_sw_user->extended_size)
		return -1;
	u32 magic2;
	if (copy_from_user(&magic2, (const u8 __user *)fpstate + fx_sw_user->extended_size - FP_XSTATE_MAGIC2_SIZE,
			   sizeof(magic2)) ||
	    magic2 != FP_XSTATE_MAGIC2)
		return -1;
	return 0;
}

}  // extern "C"
