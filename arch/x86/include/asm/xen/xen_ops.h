// The Xen guest's platform hooks, installed at start of day in place of the PC ones.
#pragma once

#include <quorv/clockchips.h>
#include <quorv/compiler.h>
#include <quorv/percpu.h>

extern "C" {
struct machine_ops;
struct pt_regs;

void xen_banner(void);
const char *xen_memory_setup(void);
// The architecture set-up: Xen's assists, the entries it calls, I/O privilege, ACPI only in
// the control domain, Xen's command line, the idle halt.
void xen_arch_setup(void);
void xen_idle(void);
// The APIC driver's register hooks for a guest without a local APIC.
void xen_init_apic(void);

// Each asks the hypervisor to end the domain with its reason; a refusal is fatal.
void xen_restart(char *cmd);
void xen_emergency_restart(void);
void xen_machine_halt(void);
void xen_crash_shutdown(pt_regs *regs);
extern const struct machine_ops xen_machine_ops;

// The interrupt flag as the vcpu's upcall mask, and the hypercall that lets a pending upcall in.
void xen_init_irq_ops(void);
void xen_force_evtchn_callback(void);
unsigned long __regparm3 xen_save_fl(void);
void __regparm3 xen_restore_fl(unsigned long flags);
void __regparm3 xen_irq_disable(void);
void __regparm3 xen_irq_enable(void);
void __regparm3 xen_safe_halt(void);
void __regparm3 xen_halt(void);

// The interrupt flag in assembly, for vcpu records in per-CPU data: each body ends at its
// _end label; the two that may call check_events mark the call's displacement (_reloc).
void xen_save_fl_direct(void);
void xen_restore_fl_direct(void);
void xen_irq_disable_direct(void);
void xen_irq_enable_direct(void);
void xen_read_cr2_direct(void);
extern const char xen_save_fl_direct_end[], xen_restore_fl_direct_end[], xen_irq_disable_direct_end[],
	xen_irq_enable_direct_end[], xen_restore_fl_direct_reloc[], xen_irq_enable_direct_reloc[];
void check_events(void);
void xen_install_direct_irq_ops(void);
// The paravirt patcher: direct bodies into interrupt-flag sites, the default for the rest.
unsigned __regparm3 xen_patch(u8 type, u16 clobbers, void *insnbuf, unsigned long addr, unsigned len);
// The return to an interrupted context and the sysenter return; the critical region of the
// former, and the merge of an upcall that interrupts it.
void xen_iret(void);
void xen_sysexit(void);
extern const char xen_iret_start_crit[], xen_iret_restore_end[], xen_iret_end_crit[];
void xen_iret_crit_fixup(void);

// HVM guests: detection through the hypervisor's CPUID leaves, set-up, and the unplugging
// of emulated devices the paravirtual frontends replace.
#define XEN_UNPLUG_ALL_IDE_DISKS 1
#define XEN_UNPLUG_ALL_NICS 2
#define XEN_UNPLUG_AUX_IDE_DISKS 4
#define XEN_UNPLUG_ALL 7
#define XEN_UNPLUG_UNNECESSARY 0x10000
#define XEN_UNPLUG_NEVER 0x20000
extern int xen_emul_unplug;
extern int xen_platform_pci_unplug;
unsigned int xen_cpuid_base(void);
void xen_hvm_guest_init(void);
void hvm_map_shared_info(void);
int parse_xen_emul_unplug(char *arg);
void xen_unplug_emulated_devices(void);
void xen_hvm_init_mmu_ops(void);

// Time: the clock source and one-shot timers from the vcpu's time record and timer VIRQ, the
// wall clock from the shared-info page, stolen and idle ticks from the vcpu's runstate.
extern struct clock_event_device xen_timerop_clockevent;
extern struct clock_event_device xen_vcpuop_clockevent;
// The template each CPU's timer copies: the vcpu-op one once Xen stops its periodic tick.
extern const struct clock_event_device *xen_clockevent;
DECLARE_PER_CPU(struct clock_event_device, xen_clock_events);
void xen_init_time_ops(void);
void xen_hvm_init_time_ops(void);
unsigned long long __regparm3 xen_clocksource_read(void);
unsigned long xen_tsc_khz(void);
unsigned long xen_get_wallclock(void);
int xen_set_wallclock(unsigned long now);
bool xen_vcpu_stolen(int vcpu);
void xen_setup_runstate_info(int cpu);
void xen_setup_timer(int cpu);
void xen_teardown_timer(int cpu);
void xen_setup_cpu_clockevents(void);
void xen_hvm_setup_cpu_clockevents(void);
void xen_time_init(void);
void xen_timer_resume(void);

// Each CPU's vcpu record in its own per-CPU data, registered with Xen (while Xen accepts it).
struct vcpu_info;
DECLARE_PER_CPU(vcpu_info, xen_vcpu_info);
extern int have_vcpu_info_placement;
void xen_vcpu_setup(int cpu);
void xen_setup_vcpu_info_placement(void);

}
