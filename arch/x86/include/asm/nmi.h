// The NMI watchdog's machine side: the counter registers it shares with the performance-counter
// code and outside profilers, the per-NMI check the dispatcher calls, and its settings.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

struct pt_regs;
struct ctl_table;

extern "C" {
extern atomic_t nmi_active;	// CPUs the watchdog runs on; 0 off; below 0 never again
extern unsigned int nmi_hz;	// watchdog NMIs a second
extern int unknown_nmi_panic;
extern int nmi_watchdog_enabled;

// Performance-counter and event-select registers: 1 if taken for the caller, 0 if already taken.
int reserve_perfctr_nmi(unsigned int msr);
void release_perfctr_nmi(unsigned int msr);
int reserve_evntsel_nmi(unsigned int msr);
void release_evntsel_nmi(unsigned int msr);
int avail_to_resrv_perfctr_nmi_bit(unsigned int counter);
int avail_to_resrv_perfctr_nmi(unsigned int msr);

// The counter-family layer of the local-APIC watchdog.
int lapic_watchdog_init(unsigned nmi_hz);
void lapic_watchdog_stop(void);
unsigned lapic_adjust_nmi_hz(unsigned hz);
int lapic_wd_event(unsigned nmi_hz);
// Whether a counter family was chosen; its registers taken again (1) or released.
int lapic_watchdog_chosen(void);
int lapic_watchdog_reserve(void);
void lapic_watchdog_release(void);

void disable_lapic_nmi_watchdog(void);
void enable_lapic_nmi_watchdog(void);
void acpi_nmi_disable(void);
void acpi_nmi_enable(void);
void arch_trigger_all_cpu_backtrace(void);

// The per-NMI check: 1 if the NMI was the watchdog's or otherwise handled.
int nmi_watchdog_tick(pt_regs *regs, unsigned reason);
// Unknown NMIs: panics when asked to, else 0 so the dispatcher reports them.
int do_nmi_callback(pt_regs *regs, int cpu);
// The "nmi_watchdog=" and "unknown_nmi_panic" options.
int setup_nmi_watchdog(char *str);
int setup_unknown_nmi_panic(char *str);
int proc_nmi_enabled(ctl_table *table, int write, void __user *buffer, size_t *length, loff_t *ppos);
}
