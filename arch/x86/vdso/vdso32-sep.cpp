// The SYSENTER registers of each CPU: the kernel code segment, the entry stack at the end of
// the CPU's task-state segment, and the entry point.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <asm/vdso.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>

extern "C" {
void enable_sep_cpu(void)
{
	if (!boot_cpu_has(X86_FEATURE_SEP))
		return;
	int cpu = get_cpu();
	tss_struct *tss = &per_cpu(init_tss, cpu);
	tss->x86_tss.ss1 = __KERNEL_CS;
	tss->x86_tss.sp1 = (unsigned long)(tss + 1);
	wrmsr(MSR_IA32_SYSENTER_CS, __KERNEL_CS, 0);
	wrmsr(MSR_IA32_SYSENTER_ESP, tss->x86_tss.sp1, 0);
	wrmsr(MSR_IA32_SYSENTER_EIP, (unsigned long)ia32_sysenter_target, 0);
	put_cpu();
}
}
