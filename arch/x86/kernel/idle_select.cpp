// The boot choice of the idle routine, with the two it may choose besides halting: MWAIT on
// the task's flags word and the halt that copes with AMD's C1E.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/mwait.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <trace/power.h>

namespace {
// Its bits 27 and 28: the processor enters C1E when it halts.
constexpr u32 MSR_K8_INT_PENDING_MSG = 0xc0010055;
constexpr u32 K8_INTP_C1E_ACTIVE_MASK = 0x18000000;
// OS visible workarounds: how many there are, and which apply.
constexpr u32 MSR_AMD64_OSVW_ID_LENGTH = 0xc0010140;
constexpr u32 MSR_AMD64_OSVW_STATUS = 0xc0010141;
}  // namespace

extern "C" {
// Like default_idle, but sleeping in MWAIT on the task's flags word.
void mwait_idle(void)
{
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	trace_power_start(POWER_CSTATE, 1);
	monitor_thread_flags();
	if (!need_resched())
		__asm__ __volatile__("sti; mwait" ::"a"(0), "c"(0) : "memory");
	else
		local_irq_enable();
}

cpumask_t c1e_mask;

namespace {
bool c1e_detected;
bool c1e_checked;

// The halt of an AMD processor may enter C1E, which stops the local APIC timer and, without a
// non-stop TSC, the TSC.
void c1e_check(void)
{
	c1e_checked = true;
	u32 lo, hi;
	if (rdmsr_safe(MSR_K8_INT_PENDING_MSG, &lo, &hi) || !(lo & K8_INTP_C1E_ACTIVE_MASK))
		return;
	if (!boot_cpu_has(X86_FEATURE_NONSTOP_TSC))
		mark_tsc_unstable("TSC halt in AMD C1E");
	printk(KERN_INFO "System has AMD C1E enabled\n");
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_AMDC1E);
	c1e_detected = true;
}
}  // namespace

void c1e_idle(void)
{
	if (need_resched())
		return;
	if (!c1e_checked)
		c1e_check();
	if (!c1e_detected) {
		default_idle();
		return;
	}
	int cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, &c1e_mask)) {
		cpumask_set_cpu(cpu, &c1e_mask);
		// The local timer stops in C1E: the broadcast device wakes this CPU from now on.
		clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_FORCE, &cpu);
		printk(KERN_INFO "Switch to broadcast mode on CPU%d\n", cpu);
	}
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_ENTER, &cpu);
	default_idle();
	local_irq_disable();
	clockevents_notify(CLOCK_EVT_NOTIFY_BROADCAST_EXIT, &cpu);
	local_irq_enable();
}

void init_c1e_mask(void)
{
	if (pm_idle == c1e_idle)
		cpumask_clear(&c1e_mask);
}

void c1e_remove_cpu(int cpu) { cpumask_clear_cpu(cpu, &c1e_mask); }

namespace {
// MONITOR/MWAIT where the processor lets MWAIT without extensions reach C1.
bool mwait_usable(const cpuinfo_x86 *c)
{
	if (!cpu_has(c, X86_FEATURE_MWAIT))
		return false;
	if (force_mwait)
		return true;
	if (c->cpuid_level < CPUID_MWAIT_LEAF)
		return false;
	unsigned int eax, ebx, ecx, edx;
	cpuid(CPUID_MWAIT_LEAF, &eax, &ebx, &ecx, &edx);
	return !(ecx & CPUID5_ECX_EXTENSIONS_SUPPORTED) || (edx & CPUID5_EDX_C1_SUBSTATES);
}

// AMD processors whose halt may enter C1E; later family-16 parts say through OS visible
// workaround 1 that theirs does not.
bool check_c1e_idle(const cpuinfo_x86 *c)
{
	if (c->x86_vendor != X86_VENDOR_AMD)
		return false;
	if (c->x86 == 0x0f)
		return c->x86_model >= 0x40;
	if (c->x86 != 0x10)
		return false;
	if (cpu_has(c, X86_FEATURE_OSVW)) {
		u32 len_lo, len_hi, st_lo, st_hi;
		if (!rdmsr_safe(MSR_AMD64_OSVW_ID_LENGTH, &len_lo, &len_hi) && len_lo >= 2 &&
		    !rdmsr_safe(MSR_AMD64_OSVW_STATUS, &st_lo, &st_hi) && !(st_lo & 2))
			return false;
	}
	return true;
}
}  // namespace

void select_idle_routine(const cpuinfo_x86 *c)
{
	if (pm_idle == poll_idle && smp_num_siblings > 1)
		printk("<4>WARNING: polling idle and HT enabled, performance may degrade.\n");
	if (pm_idle)
		return;
	if (mwait_usable(c)) {
		printk(KERN_INFO "using mwait in idle threads.\n");
		pm_idle = mwait_idle;
	} else if (check_c1e_idle(c)) {
		printk(KERN_INFO "using C1E aware idle routine\n");
		pm_idle = c1e_idle;
	} else {
		pm_idle = default_idle;
	}
}

}
