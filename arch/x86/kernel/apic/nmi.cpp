// The NMI watchdog and NMI IPIs (placeholders until the local APIC code exists).
#include <quorv/nmi.h>

extern "C" void touch_nmi_watchdog(void) {}
extern "C" void send_nmi_ipi_allbutself(void) {}
extern "C" int nmi_watchdog = NMI_NONE;
extern "C" int check_nmi_watchdog(void) { return 0; }
