// The NMI watchdog and NMI IPIs (placeholders until the watchdog exists: no watchdog runs).
#include <quorv/nmi.h>

extern "C" {
int nmi_watchdog = NMI_NONE;

void touch_nmi_watchdog(void) {}
void send_nmi_ipi_allbutself(void) {}
void setup_apic_nmi_watchdog(void *) {}
}
