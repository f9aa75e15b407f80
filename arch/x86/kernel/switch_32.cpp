// The switch of processor state between two tasks on the 32-bit processor: lazy FPU, kernel
// stack top, TLS descriptors, and the rarely needed debug, TSC and I/O-bitmap state.
#include <asm/i387.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
DEFINE_PER_CPU(task_struct *, current_task) = &init_task;

task_struct *__switch_to(task_struct *prev_p, task_struct *next_p)
{
	thread_struct *next = &next_p->thread;
	int cpu = smp_processor_id();
	tss_struct *tss = &per_cpu(init_tss, cpu);

	// A task that used the FPU on many switches in a row gets its state at once, saving
	// the trap it would take on its first FPU instruction.
	bool preload = tsk_used_math(next_p) && next_p->fpu_counter > 5;

	if (task_thread_info(prev_p)->status & THS_USEDFPU)
		save_init_fpu(prev_p);
	else
		prev_p->fpu_counter = 0;

	load_sp0(tss, next);
	load_TLS(next, cpu);

	if (pv_info.kernel_rpl && prev_p->thread.iopl != next->iopl)
		set_iopl_mask(next->iopl);

	if ((task_thread_info(prev_p)->flags & THR_WORK_CTXSW_PREV) ||
	    (task_thread_info(next_p)->flags & THR_WORK_CTXSW_NEXT))
		__switch_to_xtra(prev_p, next_p, tss);

	if (preload)
		clts();
	arch_end_context_switch(next_p);
	if (preload)
		__math_state_restore();

	per_cpu(current_task, cpu) = next_p;
	return prev_p;
}

void __switch_to_xtra(task_struct *prev_p, task_struct *next_p, tss_struct *tss)
{
	thread_struct *prev = &prev_p->thread, *next = &next_p->thread;
	unsigned long prev_flags = task_thread_info(prev_p)->flags;
	unsigned long next_flags = task_thread_info(next_p)->flags;

	if (!((prev_flags | next_flags) & (1UL << THR_DS_AREA_MSR)) && prev->debugctlmsr != next->debugctlmsr)
		wrmsrl(MSR_IA32_DEBUGCTLMSR, next->debugctlmsr);

	if (next_flags & (1UL << THR_DEBUG)) {
		set_debugreg(next->debugreg0, 0);
		set_debugreg(next->debugreg1, 1);
		set_debugreg(next->debugreg2, 2);
		set_debugreg(next->debugreg3, 3);
		set_debugreg(next->debugreg6, 6);
		set_debugreg(next->debugreg7, 7);
	}

	if ((prev_flags ^ next_flags) & (1UL << THR_NOTSC)) {
		if (next_flags & (1UL << THR_NOTSC))
			write_cr4(read_cr4() | X86_CR4_TSD);
		else
			write_cr4(read_cr4() & ~X86_CR4_TSD);
	}

	if (next_flags & (1UL << THR_IO_BITMAP)) {
		unsigned long max = prev->io_bitmap_max > next->io_bitmap_max ? prev->io_bitmap_max
									       : next->io_bitmap_max;
		memcpy(tss->io_bitmap, next->io_bitmap_ptr, max);
	} else if (prev_flags & (1UL << THR_IO_BITMAP)) {
		// No port stays open for a task without a bitmap.
		memset(tss->io_bitmap, 0xff, prev->io_bitmap_max);
	}
}
}
