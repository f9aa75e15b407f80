// The NMI watchdog and NMI IPIs (placeholders until the local APIC code exists: no watchdog
// runs, and its boot test has nothing to check).
#include <quorv/nmi.h>

extern "C" {
int nmi_watchdog = NMI_NONE;

void touch_nmi_watchdog(void) {}
void send_nmi_ipi_allbutself(void) {}
int check_nmi_watchdog(void) { return 0; }
}
