// The idle routines with the "idle=" choice among them, and taking a CPU out of service.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/i387.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <trace/power.h>

extern "C" {
// Created with the other task caches; until then no task gets an FPU state area.
kmem_cache *task_xstate_cachep;

void (*pm_idle)(void);
int hlt_counter;
int boot_option_idle_override;
int force_mwait;
int idle_halt;
int idle_nomwait;

void stop_this_cpu(void *)
{
	local_irq_disable();
	set_cpu_online(smp_processor_id(), false);
	disable_local_APIC();
	for (;;) {
		if (boot_cpu_data.hlt_works_ok)
			halt();
	}
}

void disable_hlt(void) { hlt_counter++; }
void enable_hlt(void) { hlt_counter--; }

// Halts until the next interrupt unless a reschedule is pending; returns with interrupts on.
void default_idle(void)
{
	if (!hlt_counter && boot_cpu_data.hlt_works_ok) {
		trace_power_start(POWER_CSTATE, 1);
		current_thread_info()->status &= ~THS_POLLING;
		// The flag is clear before need_resched is read: a waker that sets need_resched
		// afterwards sees the task not polling and sends the interrupt.
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!need_resched())
			safe_halt();
		else
			local_irq_enable();
		current_thread_info()->status |= THS_POLLING;
	} else {
		local_irq_enable();
		cpu_relax();
	}
}

// Spins until there is work; wakers need no interrupt.
void poll_idle(void)
{
	trace_power_start(POWER_CSTATE, 0);
	local_irq_enable();
	while (!need_resched())
		cpu_relax();
	trace_power_end(0);
}

void monitor_thread_flags(void)
{
	void *flags = &current_thread_info()->flags;
	if (cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_CLFLUSH_MONITOR))
		__asm__ __volatile__("clflush (%0)" ::"r"(flags) : "memory");
	__asm__ __volatile__("monitor" ::"a"(flags), "c"(0), "d"(0));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Sleeps until the thread flags are written (a reschedule request) or, with extension bit 0 in
// ecx, an interrupt arrives even while they are masked.
void mwait_idle_with_hints(unsigned long eax, unsigned long ecx)
{
	trace_power_start(POWER_CSTATE, (unsigned int)(eax >> 4) + 1);
	if (need_resched())
		return;
	monitor_thread_flags();
	if (!need_resched())
		__asm__ __volatile__("mwait" ::"a"(eax), "c"(ecx));
}

namespace {
void do_nothing(void *) {}
}  // namespace

// Every CPU leaves the idle routine it is in and reads pm_idle anew.
void cpu_idle_wait(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	smp_call_function(do_nothing, nullptr, 1);
}

}

namespace {
int idle_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		printk("using polling idle threads.\n");
		pm_idle = poll_idle;
		boot_option_idle_override = 1;
	} else if (!strcmp(str, "mwait")) {
		force_mwait = 1;
		boot_option_idle_override = 1;
	} else if (!strcmp(str, "halt")) {
		pm_idle = default_idle;
		idle_halt = 1;
	} else if (!strcmp(str, "nomwait")) {
		idle_nomwait = 1;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", idle_setup);
}  // namespace
