// Services the local APIC and IO-APIC code needs from the vector dispatch, the 8259 and the
// MP-table parser, until those exist.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/mpspec.h>

extern "C" {
DEFINE_PER_CPU(vector_irq_t, vector_irq) = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int first_system_vector = 0xeb;
atomic_t irq_err_count;
atomic_t irq_mis_count;
unsigned int nr_legacy_irqs = NR_IRQS_LEGACY;
DEFINE_PER_CPU(irq_cpustat_x86, irq_stat);

// The 8259 stays as the interrupt set-up left it.
void disable_8259A_irq(unsigned int irq) {}
void enable_8259A_irq(unsigned int irq) {}
int i8259A_irq_pending(unsigned int irq) { return 0; }
void make_8259A_irq(unsigned int irq) {}
void init_8259A(int auto_eoi) {}
void mask_8259A(void) {}
void unmask_8259A(void) {}

}
