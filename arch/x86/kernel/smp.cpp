// The SMP operations table and its native entries: the reschedule, call-function and stop
// IPIs, and the start-up, take-down and parking steps the generic code reaches through it.
#include <asm/apic.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/mtrr.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/hardirq.h>
#include <quorv/kernel.h>
#include <quorv/smp.h>

extern "C" {

// The vector's arrival is the whole message: the return path reschedules.
void smp_reschedule_interrupt(pt_regs *)
{
	ack_APIC_irq();
	inc_irq_stat(irq_resched_count);
}

void smp_call_function_interrupt(pt_regs *regs)
{
	pt_regs *old = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	generic_smp_call_function_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	set_irq_regs(old);
}

void smp_call_function_single_interrupt(pt_regs *regs)
{
	pt_regs *old = set_irq_regs(regs);
	ack_APIC_irq();
	irq_enter();
	generic_smp_call_function_single_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	set_irq_regs(old);
}

void smp_reboot_interrupt(pt_regs *)
{
	ack_APIC_irq();
	irq_enter();
	stop_this_cpu(nullptr);
}

void native_smp_send_reschedule(int cpu)
{
	if (unlikely(!cpu_online((unsigned int)cpu))) {
		// While the system goes down the others leave the online mask at the reboot vector,
		// and a CPU yet to take it may still move a task to one of them: nothing to wake.
		WARN_ON(system_state != SYSTEM_HALT && system_state != SYSTEM_POWER_OFF && system_state != SYSTEM_RESTART);
		return;
	}
	apic->send_IPI_mask(cpumask_of(cpu), RESCHEDULE_VECTOR);
}

void native_send_call_func_single_ipi(int cpu)
{
	apic->send_IPI_mask(cpumask_of(cpu), CALL_FUNCTION_SINGLE_VECTOR);
}

void native_send_call_func_ipi(const cpumask *mask)
{
	cpumask allbutself;
	cpumask_copy(&allbutself, cpu_online_mask);
	cpumask_clear_cpu(smp_processor_id(), &allbutself);
	if (cpumask_equal(mask, &allbutself) && cpumask_equal(cpu_online_mask, &cpu_callout_mask))
		apic->send_IPI_allbutself(CALL_FUNCTION_VECTOR);
	else
		apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

// Reboot and panic: the others leave the online mask and halt from the reboot vector.
void native_stop_other_cpus(int wait)
{
	if (reboot_force)
		return;
	// Interrupts stay off here while the others go: a broadcast tick taken meanwhile would
	// aim its IPI at a CPU that leaves the online mask between the choice and the send.
	unsigned long flags;
	local_irq_save(flags);
	if (num_online_cpus() > 1) {
		apic->send_IPI_allbutself(REBOOT_VECTOR);
		unsigned long timeout = 1000000;
		while (num_online_cpus() > 1 && (wait || timeout--))
			udelay(1);
	}
	disable_local_APIC();
	local_irq_restore(flags);
}

struct smp_ops smp_ops = {
	.smp_prepare_boot_cpu = native_smp_prepare_boot_cpu,
	.smp_prepare_cpus = native_smp_prepare_cpus,
	.smp_cpus_done = native_smp_cpus_done,
	.stop_other_cpus = native_stop_other_cpus,
	.smp_send_reschedule = native_smp_send_reschedule,
	.cpu_up = native_cpu_up,
	.cpu_disable = native_cpu_disable,
	.cpu_die = native_cpu_die,
	.play_dead = native_play_dead,
	.send_call_func_ipi = native_send_call_func_ipi,
	.send_call_func_single_ipi = native_send_call_func_single_ipi,
};

void smp_prepare_boot_cpu(void) { smp_ops.smp_prepare_boot_cpu(); }
void smp_prepare_cpus(unsigned int max_cpus) { smp_ops.smp_prepare_cpus(max_cpus); }
void smp_cpus_done(unsigned int max_cpus) { smp_ops.smp_cpus_done(max_cpus); }
void smp_send_stop(void) { smp_ops.stop_other_cpus(0); }
void stop_other_cpus(void) { smp_ops.stop_other_cpus(1); }
void smp_send_reschedule(int cpu) { smp_ops.smp_send_reschedule(cpu); }
void arch_send_call_function_single_ipi(int cpu) { smp_ops.send_call_func_single_ipi(cpu); }
void arch_send_call_function_ipi_mask(const cpumask *mask) { smp_ops.send_call_func_ipi(mask); }
int __cpu_up(unsigned int cpu) { return smp_ops.cpu_up(cpu); }
int __cpu_disable(void) { return smp_ops.cpu_disable(); }
void __cpu_die(unsigned int cpu) { smp_ops.cpu_die(cpu); }
void play_dead(void) { smp_ops.play_dead(); }

// The CPUs coming back after suspend take the memory types all at once.
void arch_enable_nonboot_cpus_begin(void) { set_mtrr_aps_delayed_init(); }
void arch_enable_nonboot_cpus_end(void) { mtrr_aps_init(); }
}
