// Host twin of the NMI watchdog: no host program takes NMIs, so the watchdog never runs, and its
// reach (the IO-APIC timer routing, the counters, the sysctl switch) stays out of them.
#include <asm/nmi.h>
#include <quorv/errno.h>
#include <quorv/nmi.h>

extern "C" {
int nmi_watchdog = NMI_NONE;
int unknown_nmi_panic;
int nmi_watchdog_enabled;

void touch_nmi_watchdog(void) {}
// No other CPU to ask for a back trace.
void arch_trigger_all_cpu_backtrace(void) {}
void setup_apic_nmi_watchdog(void *) {}
void stop_apic_nmi_watchdog(void *) {}
int check_nmi_watchdog(void) { return 0; }
int nmi_watchdog_tick(pt_regs *, unsigned) { return 0; }
int do_nmi_callback(pt_regs *, int) { return 0; }
// No watchdog to pause around firmware methods.
void acpi_nmi_disable(void) {}
void acpi_nmi_enable(void) {}
int proc_nmi_enabled(ctl_table *, int, void __user *, size_t *, loff_t *) { return -EIO; }
}
