// Shutting the machine down for a crash kernel: the other CPUs stopped by NMI with their
// registers saved, virtualisation modes left and the interrupt hardware quiet, so that the
// crash kernel can take over.
#include <asm/apic.h>
#include <asm/cpuid.h>
#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <asm/kexec.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/reboot.h>
#include <asm/irqflags.h>
#include <quorv/kdebug.h>
#include <quorv/kexec.h>
#include <quorv/smp.h>

namespace {

constexpr unsigned int MSR_VM_HSAVE_PA = 0xc0010117;
constexpr unsigned long long EFER_SVME = 1ULL << 12;

// SVM on an AMD processor: no host save area, and the mode off.
void cpu_emergency_svm_disable(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD || boot_cpu_data.extended_cpuid_level < 0x8000000a)
		return;
	if (!(cpuid_ecx(0x80000001) & (1u << 2)))
		return;
	wrmsrl(MSR_VM_HSAVE_PA, 0ULL);
	unsigned long long efer;
	rdmsrl(MSR_EFER, efer);
	wrmsrl(MSR_EFER, efer & ~EFER_SVME);
}

void kdump_nmi_callback(int cpu, die_args *args)
{
	pt_regs fixed_regs;
	crash_fixup_frame(&fixed_regs, args->regs);
	crash_save_cpu(&fixed_regs, cpu);
	cpu_emergency_vmxoff();
	cpu_emergency_svm_disable();
	disable_local_APIC();
	// A disabled APIC still matches its logical destination: the capture kernel's
	// lowest-priority interrupts would go to this stopped CPU and be lost. (The stop came as
	// an APIC message, so the APIC is there.)
	apic_write(APIC_LDR, 0);
}

}  // namespace

extern "C" void native_machine_crash_shutdown(pt_regs *regs)
{
	local_irq_disable();
	nmi_shootdown_cpus(kdump_nmi_callback);
	cpu_emergency_vmxoff();
	cpu_emergency_svm_disable();
	lapic_shutdown();
	disable_IO_APIC();
	hpet_disable();
	crash_save_cpu(regs, raw_smp_processor_id());
}
