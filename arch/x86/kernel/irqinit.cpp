// Interrupt set-up of the boot CPU: the 8259 lines, the system-vector gates and a generic
// gate for every other external vector, and the per-CPU vector-to-irq tables.
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/irq.h>
#include <asm/x86_init.h>
#include <asm/io_apic.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/percpu.h>

extern "C" {
// Vectors taken by traps and the system-call gate; device interrupts skip them.
unsigned long used_vectors[IDT_ENTRIES / 32];
EXPORT_SYMBOL(used_vectors);
int first_system_vector = 0xfe;
unsigned int nr_legacy_irqs = NR_IRQS_LEGACY;

// Holds irq 2, through which the second 8259 reports to the first. It serves no device, hence the
// handler that does nothing.
irqaction irq2 = {
	.handler = no_action,
	.flags = 0,
	.name = "cascade",
};

// Claims a system vector and installs its gate. A vector outside the table or claimed before is a
// fatal error. first_system_vector sinks to the lowest vector claimed: from 0xfe, claiming 0xfd
// lowers it to 0xfd, while claiming 0xff leaves it alone.
void alloc_intr_gate(unsigned int n, const void *addr)
{
	BUG_ON(n > 0xff);
	BUG_ON(test_and_set_bit(n, used_vectors));
	if ((int)n < first_system_vector)
		first_system_vector = n;
	set_intr_gate(n, addr);
}

void init_ISA_irqs(void)
{
	init_bsp_APIC();
	init_8259A(0);

	for (unsigned int i = 0; i < NR_IRQS_LEGACY; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		// Each line starts disabled with a matching depth of 1, so that the first enable brings
		// the count to 0 and opens the line.
		desc->status = IRQ_DISABLED;
		desc->action = nullptr;
		desc->depth = 1;
		set_irq_chip_and_handler_name(i, &i8259A_chip, handle_level_irq, "XT");
	}
}

void native_init_IRQ(void)
{
	x86_init.irqs.pre_vector_init();

	alloc_intr_gate(RESCHEDULE_VECTOR, (const void *)reschedule_interrupt);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 0, (const void *)invalidate_interrupt0);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 1, (const void *)invalidate_interrupt1);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 2, (const void *)invalidate_interrupt2);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 3, (const void *)invalidate_interrupt3);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 4, (const void *)invalidate_interrupt4);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 5, (const void *)invalidate_interrupt5);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 6, (const void *)invalidate_interrupt6);
	alloc_intr_gate(INVALIDATE_TLB_VECTOR_START + 7, (const void *)invalidate_interrupt7);
	alloc_intr_gate(CALL_FUNCTION_VECTOR, (const void *)call_function_interrupt);
	alloc_intr_gate(CALL_FUNCTION_SINGLE_VECTOR, (const void *)call_function_single_interrupt);

	// Below the device vectors: not a system gate, so first_system_vector stays put.
	set_intr_gate(IRQ_MOVE_CLEANUP_VECTOR, (const void *)irq_move_cleanup_interrupt);
	// Marked by hand, since set_intr_gate does not record the vector. Unmarked, a vector in the
	// range of the loop below would have its gate replaced by a generic one.
	set_bit(IRQ_MOVE_CLEANUP_VECTOR, used_vectors);

	alloc_intr_gate(REBOOT_VECTOR, (const void *)reboot_interrupt);
	alloc_intr_gate(THERMAL_APIC_VECTOR, (const void *)thermal_interrupt);
	alloc_intr_gate(THRESHOLD_APIC_VECTOR, (const void *)threshold_interrupt);
	alloc_intr_gate(MCE_SELF_VECTOR, (const void *)mce_self_interrupt);
	alloc_intr_gate(LOCAL_TIMER_VECTOR, (const void *)apic_timer_interrupt);
	alloc_intr_gate(GENERIC_INTERRUPT_VECTOR, (const void *)generic_interrupt);
	alloc_intr_gate(SPURIOUS_APIC_VECTOR, (const void *)spurious_interrupt);
	alloc_intr_gate(ERROR_APIC_VECTOR, (const void *)error_interrupt);
	alloc_intr_gate(LOCAL_PENDING_VECTOR, (const void *)perf_pending_interrupt);

	// This runs after the claims above so that it can skip them. The bits of the vectors filled
	// here stay clear, leaving them available for devices. The stub table starts at the first
	// external vector, hence the subtraction.
	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++)
		if (!test_bit(v, used_vectors))
			set_intr_gate(v, interrupt[v - FIRST_EXTERNAL_VECTOR]);

	// The cascade is claimed only when ACPI has not reported an I/O APIC.
	if (!acpi_ioapic)
		setup_irq(2, &irq2);
}

// Goes through the x86_init table, so a platform can put its own set-up in place.
void init_IRQ(void) { x86_init.irqs.intr_init(); }
}
