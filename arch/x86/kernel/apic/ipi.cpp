// Inter-processor interrupts: one IPI by destination field, mask sequences and the shortcuts.
#include <asm/apic.h>
#include <asm/ipi.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/nmi.h>
#include <quorv/smp.h>

namespace {
// Sends inter-processor interrupts by writing the local APIC's command register. Senders work
// either through a shortcut, which needs one write, or through a destination field, which needs
// ICR2 first because the ICR write triggers the send. The mask senders loop over that second form
// with interrupts off, so a handler cannot send its own IPI between the two writes and change the
// destination.
unsigned int prepare_ICR(unsigned int shortcut, int vector, unsigned int dest)
{
	unsigned int icr = shortcut | dest;
	// NMI delivery ignores the vector field, so it is left at zero.
	if (vector == NMI_VECTOR)
		icr |= APIC_DM_NMI;
	else
		icr |= APIC_DM_FIXED | vector;
	return icr;
}
}

extern "C" {
void __default_send_IPI_shortcut(unsigned int shortcut, int vector, unsigned int dest)
{
	apic_wait_icr_idle();
	apic_write(APIC_ICR, prepare_ICR(shortcut, vector, dest));
}

void __default_send_IPI_dest_field(unsigned int mask, int vector, unsigned int dest)
{
	// The safe wait gives up after a bounded time, so an NMI is still attempted when the ICR stays
	// busy.
	if (vector == NMI_VECTOR)
		safe_apic_wait_icr_idle();
	else
		apic_wait_icr_idle();
	apic_write(APIC_ICR2, SET_APIC_DEST_FIELD(mask));
	apic_write(APIC_ICR, prepare_ICR(0, vector, dest));
}

void default_send_IPI_mask_sequence_phys(const cpumask *mask, int vector)
{
	unsigned long flags;
	local_irq_save(flags);
	for (int cpu = __first_cpu(mask); cpu < nr_cpu_ids; cpu = __next_cpu(cpu, mask))
		__default_send_IPI_dest_field(x86_cpu_to_apicid[cpu], vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void default_send_IPI_mask_allbutself_phys(const cpumask *mask, int vector)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned long flags;
	local_irq_save(flags);
	for (int cpu = __first_cpu(mask); cpu < nr_cpu_ids; cpu = __next_cpu(cpu, mask)) {
		if ((unsigned int)cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(x86_cpu_to_apicid[cpu], vector, APIC_DEST_PHYSICAL);
	}
	local_irq_restore(flags);
}

void default_send_IPI_mask_sequence_logical(const cpumask *mask, int vector)
{
	unsigned long flags;
	local_irq_save(flags);
	for (int cpu = __first_cpu(mask); cpu < nr_cpu_ids; cpu = __next_cpu(cpu, mask))
		__default_send_IPI_dest_field(apic->cpu_to_logical_apicid(cpu), vector, apic->dest_logical);
	local_irq_restore(flags);
}

void default_send_IPI_mask_allbutself_logical(const cpumask *mask, int vector)
{
	unsigned int this_cpu = smp_processor_id();
	unsigned long flags;
	local_irq_save(flags);
	for (int cpu = __first_cpu(mask); cpu < nr_cpu_ids; cpu = __next_cpu(cpu, mask)) {
		if ((unsigned int)cpu == this_cpu)
			continue;
		__default_send_IPI_dest_field(apic->cpu_to_logical_apicid(cpu), vector, apic->dest_logical);
	}
	local_irq_restore(flags);
}

void default_send_IPI_mask_logical(const cpumask *cpumask, int vector)
{
	// Only the first word of the mask is used, directly as the logical destination: 0x5 reaches
	// CPUs 0 and 2 with a single send.
	unsigned long mask = cpumask_bits(cpumask)[0];
	if (WARN_ONCE(!mask, "empty IPI mask"))
		return;
	unsigned long flags;
	local_irq_save(flags);
	// Warns about offline CPUs in the mask but sends all the same.
	WARN_ON(mask & ~cpumask_bits(cpu_online_mask)[0]);
	__default_send_IPI_dest_field(mask, vector, apic->dest_logical);
	local_irq_restore(flags);
}

void default_send_IPI_allbutself(int vector)
{
	// With no other CPU online, a broadcast would have no receiver.
	if (num_online_cpus() <= 1)
		return;
	// A shortcut reaches CPUs whether or not they are online, so NMIs, and everything under
	// no_broadcast, go by the online mask.
	if (no_broadcast || vector == NMI_VECTOR)
		apic->send_IPI_mask_allbutself(cpu_online_mask, vector);
	else
		__default_send_IPI_shortcut(APIC_DEST_ALLBUT, vector, apic->dest_logical);
}

void default_send_IPI_all(int vector)
{
	if (no_broadcast || vector == NMI_VECTOR)
		apic->send_IPI_mask(cpu_online_mask, vector);
	else
		__default_send_IPI_shortcut(APIC_DEST_ALLINC, vector, apic->dest_logical);
}

void default_send_IPI_self(int vector) { __default_send_IPI_shortcut(APIC_DEST_SELF, vector, apic->dest_logical); }

void send_nmi_ipi_allbutself(void) { apic->send_IPI_allbutself(NMI_VECTOR); }
}
