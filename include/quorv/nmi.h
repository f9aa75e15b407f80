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
// The NMI watchdog mode (NMI_NONE, NMI_IO_APIC or NMI_LOCAL_APIC).
extern int nmi_watchdog;
// Starts the local-APIC watchdog on this CPU when that mode is chosen.
void setup_apic_nmi_watchdog(void *unused);
void stop_apic_nmi_watchdog(void *unused);
// The boot test of the watchdog, once every CPU is up.
int check_nmi_watchdog(void);
}
