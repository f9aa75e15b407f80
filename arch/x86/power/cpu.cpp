// The processor's state across a sleep: control registers, descriptor tables, segments and
// model-specific state saved before the machine goes down and put back when it returns.
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/i387.h>
#include <asm/ldt.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/suspend.h>
#include <asm/tsc.h>
#include <asm/vdso.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {

struct saved_context saved_context;
unsigned long saved_context_esp, saved_context_ebx, saved_context_ebp, saved_context_esi, saved_context_edi,
	saved_context_eflags;

// The FPU is the kernel's from here: the task's state goes to its save area first.
static void kernel_fpu_take(void)
{
	if (current_thread_info()->status & THS_USEDFPU)
		save_init_fpu(current);
	else
		clts();
}

void save_processor_state(void)
{
	struct saved_context *ctxt = &saved_context;
	mtrr_save_fixed_ranges(nullptr);
	kernel_fpu_take();
	store_gdt(&ctxt->gdt);
	store_idt(&ctxt->idt);
	store_tr(ctxt->tr);
	__asm__ __volatile__("movw %%es, %0" : "=m"(ctxt->es));
	__asm__ __volatile__("movw %%fs, %0" : "=m"(ctxt->fs));
	__asm__ __volatile__("movw %%gs, %0" : "=m"(ctxt->gs));
	__asm__ __volatile__("movw %%ss, %0" : "=m"(ctxt->ss));
	ctxt->cr0 = read_cr0();
	ctxt->cr2 = read_cr2();
	ctxt->cr3 = read_cr3();
	ctxt->cr4 = read_cr4_safe();
	unsigned long long misc;
	ctxt->misc_enable_saved = !rdmsrl_safe(MSR_IA32_MISC_ENABLE, &misc);
	ctxt->misc_enable = misc;
	save_sched_clock_state();
}

// The TSS descriptor is marked busy since the task register was loaded: it is made anew so
// that it can be loaded again.
static void fix_processor_context(void)
{
	unsigned int cpu = smp_processor_id();
	set_tss_desc(cpu, GDT_ENTRY_TSS, &per_cpu(init_tss, cpu));
	load_TR_desc();
	load_LDT(&current->active_mm->context);
	thread_struct *t = &current->thread;
	if (t->debugreg7) {
		set_debugreg(t->debugreg0, 0);
		set_debugreg(t->debugreg1, 1);
		set_debugreg(t->debugreg2, 2);
		set_debugreg(t->debugreg3, 3);
		set_debugreg(t->debugreg6, 6);
		set_debugreg(t->debugreg7, 7);
	}
}

void restore_processor_state(void)
{
	struct saved_context *ctxt = &saved_context;
	if (ctxt->misc_enable_saved)
		wrmsrl(MSR_IA32_MISC_ENABLE, ctxt->misc_enable);
	if (ctxt->cr4)
		write_cr4(ctxt->cr4);
	write_cr3(ctxt->cr3);
	write_cr2(ctxt->cr2);
	write_cr0(ctxt->cr0);
	load_gdt(&ctxt->gdt);
	load_idt(&ctxt->idt);
	loadsegment(es, ctxt->es);
	loadsegment(fs, ctxt->fs);
	loadsegment(gs, ctxt->gs);
	loadsegment(ss, ctxt->ss);
	if (boot_cpu_has(X86_FEATURE_SEP))
		enable_sep_cpu();
	if (cpu_has_xsave)
		xsetbv(XCR_XFEATURE_ENABLED_MASK, pcntxt_mask);
	fix_processor_context();
	stts();
	mtrr_bp_restore();
	restore_sched_clock_state();
}

}  // extern "C"
