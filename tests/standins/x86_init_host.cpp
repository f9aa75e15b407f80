// Host platform hook table: the interrupt set-up's own entries, everything else a no-op, so
// a test of the interrupt set-up does not reach the memory-map and paging set-up.
#include <asm/irq.h>
#include <asm/x86_init.h>

extern "C" {
void x86_init_noop(void) {}
void x86_init_uint_noop(unsigned int) {}
void x86_init_pgd_noop(void *) {}

x86_init_ops x86_init = {
	.resources = {.probe_roms = x86_init_noop, .reserve_resources = x86_init_noop, .memory_setup = nullptr},
	.mpparse = {},
	.irqs = {.pre_vector_init = init_ISA_irqs, .intr_init = native_init_IRQ, .trap_init = x86_init_noop},
	.oem = {.arch_setup = x86_init_noop, .banner = x86_init_noop},
	.paging = {.pagetable_setup_start = x86_init_pgd_noop, .pagetable_setup_done = x86_init_pgd_noop},
	.timers = {.setup_percpu_clockev = x86_init_noop, .tsc_pre_init = x86_init_noop, .timer_init = x86_init_noop},
};

// No clock hardware: calibration fails, the wall clock reads the epoch and cannot be set.
x86_platform_ops x86_platform = {
	.calibrate_tsc = []() -> unsigned long { return 0; },
	.get_wallclock = []() -> unsigned long { return 0; },
	.set_wallclock = [](unsigned long) { return -1; },
};

x86_cpuinit_ops x86_cpuinit = {.setup_percpu_clockev = x86_init_noop};
}
