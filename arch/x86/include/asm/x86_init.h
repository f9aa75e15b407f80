// Platform hooks the PC set-up calls through, so that other platforms can replace them.
#pragma once

#include <quorv/types.h>

extern "C" {
struct mpc_bus;
struct mpc_cpu;
struct mpc_table;
struct pgd_t_opaque;

struct x86_init_resources {
	void (*probe_roms)(void);
	void (*reserve_resources)(void);
	const char *(*memory_setup)(void);
};

struct x86_init_mpparse {
	void (*mpc_record)(unsigned int mode);
	void (*setup_ioapic_ids)(void);
	int (*mpc_apic_id)(mpc_cpu *m);
	void (*smp_read_mpc_oem)(mpc_table *mpc);
	void (*mpc_oem_pci_bus)(mpc_bus *m);
	void (*mpc_oem_bus_info)(mpc_bus *m, char *name);
	void (*find_smp_config)(unsigned int reserve);
	void (*get_smp_config)(unsigned int early);
};

struct x86_init_irqs {
	void (*pre_vector_init)(void);
	void (*intr_init)(void);
	void (*trap_init)(void);
};

struct x86_init_oem {
	void (*arch_setup)(void);
	void (*banner)(void);
};

struct x86_init_paging {
	void (*pagetable_setup_start)(void *base);
	void (*pagetable_setup_done)(void *base);
};

struct x86_init_timers {
	void (*setup_percpu_clockev)(void);
	void (*tsc_pre_init)(void);
	void (*timer_init)(void);
};

struct x86_init_ops {
	x86_init_resources resources;
	x86_init_mpparse mpparse;
	x86_init_irqs irqs;
	x86_init_oem oem;
	x86_init_paging paging;
	x86_init_timers timers;
};

extern x86_init_ops x86_init;

// Run-time platform hooks; guests replace them during set-up.
struct x86_platform_ops {
	unsigned long (*calibrate_tsc)(void);         // kHz, 0 on failure
	unsigned long (*get_wallclock)(void);         // seconds since 1970
	int (*set_wallclock)(unsigned long nowtime);  // 0 or an error
};

extern x86_platform_ops x86_platform;

// Per-CPU set-up of the secondary CPUs; guests replace it during set-up.
struct x86_cpuinit_ops {
	void (*setup_percpu_clockev)(void);
};

extern x86_cpuinit_ops x86_cpuinit;

void x86_init_noop(void);
void x86_init_uint_noop(unsigned int unused);
void x86_init_pgd_noop(void *unused);

// Defaults and PC choices, each defined by its subsystem.
void reserve_standard_io_resources(void);
void i386_reserve_resources(void);
int default_mpc_apic_id(mpc_cpu *m);
void default_smp_read_mpc_oem(mpc_table *mpc);
void default_mpc_oem_bus_info(mpc_bus *m, char *name);
void default_find_smp_config(unsigned int reserve);
void default_get_smp_config(unsigned int early);
void native_pagetable_setup_start(void *base);
void native_pagetable_setup_done(void *base);
}
