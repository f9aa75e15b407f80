// Intel's thermal monitor: the interrupt raised when the processor throttles its clock to cool
// down or returns to normal speed, and the throttling report.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/mce.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <quorv/hardirq.h>
#include <quorv/jiffies.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>

#include "mce_internal.h"

extern "C" {
DEFINE_PER_CPU(thermal_state, thermal_state);
u32 lvtthmr_init;
int therm_throt_en;

void unexpected_thermal_interrupt(void);
void (*smp_thermal_vector)(void) = unexpected_thermal_interrupt;
}

namespace {

constexpr u64 CHECK_INTERVAL = 300 * HZ;  // at most one throttling report per five minutes
constexpr u64 MISC_ENABLE_TM1 = 1ULL << 3;
constexpr u64 MISC_ENABLE_TM2 = 1ULL << 13;
constexpr u32 THERM2_CTL_TM_SELECT = 1u << 16;
constexpr u32 THERM_INT_HIGH_ENABLE = 1u << 0, THERM_INT_LOW_ENABLE = 1u << 1;
constexpr u64 THERM_STATUS_PROCHOT = 1ULL << 0;
constexpr u32 APIC_DM_SMI = 0x200;

// Records a change of throttling state; true when it is worth a report.
bool therm_throt_process(bool throttled)
{
	thermal_state *state = &__get_cpu_var(thermal_state);
	u64 now = get_jiffies_64();
	bool was_throttled = state->is_throttled;

	state->is_throttled = throttled;
	if (throttled)
		state->throttle_count++;
	if ((s64)(now - state->next_check) < 0 && state->throttle_count != state->last_throttle_count)
		return false;

	state->next_check = now + CHECK_INTERVAL;
	state->last_throttle_count = state->throttle_count;
	unsigned int cpu = smp_processor_id();
	if (throttled) {
		printk(KERN_CRIT "CPU%d: Temperature above threshold, cpu clock throttled "
				 "(total events = %lu)\n",
		       cpu, state->throttle_count);
		add_taint(TAINT_MACHINE_CHECK);
		return true;
	}
	if (was_throttled) {
		printk(KERN_INFO "CPU%d: Temperature/speed normal\n", cpu);
		return true;
	}
	return false;
}

void intel_thermal_interrupt(void)
{
	u64 status;
	rdmsrl(MSR_IA32_THERM_STATUS, status);
	if (therm_throt_process((status & THERM_STATUS_PROCHOT) != 0))
		mce_log_therm_throt_event(status);
}

bool thermal_monitor_is_tm2(const cpuinfo_x86 *c)
{
	if (!cpu_has(c, X86_FEATURE_TM2))
		return false;
	u64 v;
	if (c->x86 == 6 && (c->x86_model == 9 || c->x86_model == 13)) {
		rdmsrl(MSR_THERM2_CTL, v);
		return (v & THERM2_CTL_TM_SELECT) != 0;
	}
	rdmsrl(MSR_IA32_MISC_ENABLE, v);
	return (v & MISC_ENABLE_TM2) != 0;
}

}  // namespace

extern "C" {

// Firmware's thermal entry as the boot CPU has it; secondary CPUs come up with it masked.
void mcheck_intel_therm_init(void)
{
	if (cpu_has(&boot_cpu_data, X86_FEATURE_ACPI) && cpu_has(&boot_cpu_data, X86_FEATURE_ACC))
		lvtthmr_init = apic_read(APIC_LVTTHMR);
}

void intel_init_thermal(cpuinfo_x86 *c)
{
	unsigned int cpu = smp_processor_id();
	if (!cpu_has_apic || !cpu_has(c, X86_FEATURE_ACPI) || !cpu_has(c, X86_FEATURE_ACC))
		return;

	u32 h = lvtthmr_init;
	apic_write(APIC_LVTTHMR, h);
	u32 l, hi;
	rdmsr(MSR_IA32_MISC_ENABLE, l, hi);
	if ((l & MISC_ENABLE_TM1) && (h & APIC_DM_SMI)) {
		printk(KERN_DEBUG "CPU%d: Thermal monitoring handled by SMI\n", cpu);
		return;
	}
	if (h & APIC_VECTOR_MASK) {
		printk(KERN_DEBUG "CPU%d: Thermal LVT vector (%#x) already installed\n", cpu,
		       h & APIC_VECTOR_MASK);
		return;
	}
	bool tm2 = thermal_monitor_is_tm2(c);

	apic_write(APIC_LVTTHMR, THERMAL_APIC_VECTOR | APIC_DM_FIXED | APIC_LVT_MASKED);
	u32 tl, th;
	rdmsr(MSR_IA32_THERM_INTERRUPT, tl, th);
	wrmsr(MSR_IA32_THERM_INTERRUPT, tl | THERM_INT_HIGH_ENABLE | THERM_INT_LOW_ENABLE, th);
	smp_thermal_vector = intel_thermal_interrupt;
	rdmsr(MSR_IA32_MISC_ENABLE, l, hi);
	wrmsr(MSR_IA32_MISC_ENABLE, l | (u32)MISC_ENABLE_TM1, hi);
	apic_write(APIC_LVTTHMR, apic_read(APIC_LVTTHMR) & ~APIC_LVT_MASKED);
	printk(KERN_INFO "CPU%d: Thermal monitoring enabled (%s)\n", cpu, tm2 ? "TM2" : "TM1");
	therm_throt_en = 1;
}

void unexpected_thermal_interrupt(void)
{
	printk(KERN_ERR "CPU%d: Unexpected LVT TMR interrupt!\n", smp_processor_id());
	add_taint(TAINT_MACHINE_CHECK);
}

void smp_thermal_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	irq_enter();
	inc_irq_stat(irq_thermal_count);
	smp_thermal_vector();
	irq_exit();
	ack_APIC_irq();
	set_irq_regs(old_regs);
}

}
