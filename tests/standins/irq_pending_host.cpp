// Host twins of the services the interrupt layer calls that are not built yet: the local
// APIC's end-of-interrupt (counted, so tests see it), its boot set-up and the vector
// allocator's start-up, the ACPI routing flag, the entropy hooks, the tickless hooks and the
// queued cross-CPU call.
#include "host_kernel.h"
#include "irq_pending_host.h"

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <quorv/acpi.h>
#include <quorv/random.h>
#include <quorv/smp.h>
#include <quorv/tick.h>

namespace {
int apic_eois;
int random_samples;

void irq_pending_host_reset()
{
	apic_eois = 0;
	random_samples = 0;
}
HOST_RESET_HOOK(irq_pending_host_reset);
}

int host_apic_eois(void) { return apic_eois; }
int host_interrupt_randomness(void) { return random_samples; }

extern "C" {
unsigned long io_apic_irqs;
int acpi_ioapic;

void init_bsp_APIC(void) {}
void ack_APIC_irq(void) { apic_eois++; }
int arch_early_irq_init(void) { return 0; }

void rand_initialize_irq(int) {}
void add_interrupt_randomness(int) { random_samples++; }

void tick_check_idle(int) {}
void tick_nohz_stop_sched_tick(int) {}

void __smp_call_function_single(int, call_single_data *data, int) { data->func(data->info); }
}
