// The NMI watchdog as long-running code sees it.
#pragma once

extern "C" {
// Every CPU is alive: long console output must not be taken for a lock-up.
void touch_nmi_watchdog(void);
// A non-maskable interrupt to every other online CPU.
void send_nmi_ipi_allbutself(void);
}
