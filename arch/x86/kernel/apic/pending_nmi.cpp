// The NMI watchdog (placeholder until the watchdog exists: no watchdog runs, and its boot
// test has nothing to check).
#include <quorv/nmi.h>

extern "C" {
int nmi_watchdog = NMI_NONE;

void touch_nmi_watchdog(void) {}
void setup_apic_nmi_watchdog(void *) {}
void stop_apic_nmi_watchdog(void *) {}
int check_nmi_watchdog(void) { return 0; }
}
