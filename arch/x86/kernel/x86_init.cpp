// The platform hook table with its defaults; i386_start_kernel installs the PC choices.
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/irq.h>
#include <asm/paravirt_types.h>
#include <asm/time.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>

extern "C" {
// Holds the tables of function pointers through which start-up code reaches platform-specific
// steps, filled with defaults that a platform such as VMI overwrites before they are called. Steps
// with nothing to do point to a no-op of the matching signature, so they can be called without a
// test.
void x86_init_noop(void) {}
void x86_init_uint_noop(unsigned int) {}
void x86_init_pgd_noop(void *) {}

// mpc_oem_pci_bus is null, not a no-op, so it needs a test before a call; so does any hook left
// out of this initializer.
x86_init_ops x86_init = {
	.resources = {
		.probe_roms = x86_init_noop,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = default_machine_specific_memory_setup,
	},
	.mpparse = {
		.mpc_record = x86_init_uint_noop,
		.setup_ioapic_ids = x86_init_noop,
		.mpc_apic_id = default_mpc_apic_id,
		.smp_read_mpc_oem = default_smp_read_mpc_oem,
		.mpc_oem_pci_bus = nullptr,
		.mpc_oem_bus_info = default_mpc_oem_bus_info,
		.find_smp_config = default_find_smp_config,
		.get_smp_config = default_get_smp_config,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.trap_init = x86_init_noop,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = default_banner,
	},
	.paging = {
		.pagetable_setup_start = native_pagetable_setup_start,
		.pagetable_setup_done = native_pagetable_setup_done,
	},
	.timers = {
		.setup_percpu_clockev = setup_boot_APIC_clock,
		.tsc_pre_init = x86_init_noop,
		.timer_init = hpet_time_init,
	},
};

x86_platform_ops x86_platform = {
	.calibrate_tsc = native_calibrate_tsc,
	.get_wallclock = mach_get_cmos_time,
	.set_wallclock = mach_set_rtc_mmss,
};

// Separate from the boot CPU's hook in x86_init.timers: a platform with its own timer has to
// replace both, as vmi_time_install does.
x86_cpuinit_ops x86_cpuinit = {
	.setup_percpu_clockev = setup_secondary_APIC_clock,
};
}
