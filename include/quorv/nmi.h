// The NMI watchdog as long-running code sees it.
#pragma once

extern "C" {
// Every CPU is alive: long console output must not be taken for a lock-up.
void touch_nmi_watchdog(void);
// A non-maskable interrupt to every other online CPU.
void send_nmi_ipi_allbutself(void);
}

// Watchdog modes.
#define NMI_NONE 0
#define NMI_IO_APIC 1
#define NMI_LOCAL_APIC 2

extern "C" {
extern int nmi_watchdog;
// The boot test of the watchdog, once every CPU is up.
int check_nmi_watchdog(void);
}
